import { imageKind } from '../site/common.js'

/**
 * Objects are served from the backend origin, where the sign-in endpoints live. A page or an SVG stored
 * there would run as that origin; so no answer is sniffed into a page or runs a script or style, and an
 * object is never named by a type a browser renders as a document.
 */
export const OBJECT_ANSWER_HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'Content-Security-Policy': "default-src 'none'; sandbox",
}

/** Buckets whose objects are pictures shown by the pages, and the word for one in a refusal. */
const PICTURE_BUCKETS: Record<string, string> = { covers: 'A cover', avatars: 'A photo' }

/** How many first bytes tell an image's type. */
export const SNIFF_BYTES = 12

/** Media types that a browser shows as media, plain text or a download, never as a document. */
const INERT = /^(?:(?:audio|video)\/[a-z0-9][a-z0-9.+-]*|image\/(?:jpeg|png|webp|gif)|application\/(?:octet-stream|ogg|json)|text\/plain)$/

/** `type` when it is inert, else the type of plain bytes. */
export function inertType(type: string): string {
  const essence = type.split(';')[0]!.trim().toLowerCase()
  return INERT.test(essence) ? type : 'application/octet-stream'
}

/**
 * The type an object of `bucket` is stored under: for pictures the one their first bytes show (whatever
 * the client claimed), or null when they are no JPEG, PNG, WebP or GIF; for the others the claimed one
 * when it is inert.
 */
export function storedType(bucket: string, claimed: string, head: Uint8Array): string | null {
  if (PICTURE_BUCKETS[bucket] === undefined) return inertType(claimed)
  return imageKind(head)?.type ?? null
}

export function notAPicture(bucket: string): string {
  return `${PICTURE_BUCKETS[bucket] ?? 'An object'} must be a JPEG, PNG, WebP or GIF image`
}
