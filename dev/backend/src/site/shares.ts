// The share routes: a link's visitors, the owner's links and invitations, and each object's own
// link settings, registered from their tables in this order (a path that several patterns match
// goes to the first).
import type { Context } from '../context.js'
import { mount, type Router } from '../http.js'
import { objectLinkRoutes } from './shares/objectLinks.js'
import { ownerRoutes } from './shares/owner.js'
import { visitorRoutes } from './shares/visitors.js'

export type { ShareRow } from './shares/rules.js'

export function shareRoutes(ctx: Context, router: Router): void {
  mount(router, ctx, [...visitorRoutes, ...ownerRoutes, ...objectLinkRoutes])
}
