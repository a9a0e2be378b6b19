import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { idText, label, parseLinkQr, sealDeviceLinkEnvelope } from '../src/e2ee/deviceLink.js'
import { desktopSession, openEnvelope } from './deviceLink.js'

const fixture = JSON.parse(readFileSync(fileURLToPath(new URL('./fixtures/device-link-envelope.json', import.meta.url)), 'utf8'))

describe('the phone\'s device-link envelope', () => {
  it('is reproduced byte for byte from the frozen inputs, and the desktop side opens it', () => {
    const qr = parseLinkQr(fixture.qr)!
    const envelope = sealDeviceLinkEnvelope({
      qr,
      accountKey: Buffer.from(fixture.account_key_base64, 'base64'),
      userId: fixture.user_id,
      keyId: fixture.key_id,
      ephemeralSecret: Buffer.from(fixture.ephemeral_secret_hex, 'hex'),
      nonce: Buffer.from(fixture.nonce_hex, 'hex'),
    })
    expect(envelope.toString('base64')).toBe(fixture.envelope_base64)
    expect(envelope).toHaveLength(92)
    const session = desktopSession({
      linkKey: Buffer.from(fixture.link_key_hex, 'hex'),
      linkSecret: Buffer.from(fixture.link_secret_hex, 'hex'),
      requestId: fixture.request_id,
    })
    expect(session.qr).toBe(fixture.qr)
    expect(session.qr).toHaveLength(180)
    expect(openEnvelope(envelope, session, fixture.user_id, fixture.key_id)?.toString('base64')).toBe(fixture.account_key_base64)
  })

  it('binds the ids in the order user, request, key, however they were written', () => {
    const ids = { user: fixture.user_id, link_request: fixture.request_id, key: fixture.key_id }
    expect(label('aad', 'device_link', ids).toString()).toBe(fixture.aad)
    const upper = { user: `{${fixture.user_id.toUpperCase()}}`, link_request: `urn:uuid:${fixture.request_id}`, key: fixture.key_id.replaceAll('-', '') }
    expect(label('aad', 'device_link', upper).toString()).toBe(fixture.aad)
    expect(() => idText('not-an-id')).toThrow('Invalid id')
  })

  it('changes with every seal, and any flipped byte keeps it shut', () => {
    const session = desktopSession()
    const qr = parseLinkQr(session.qr)!
    const key = Buffer.alloc(32, 7)
    const a = sealDeviceLinkEnvelope({ qr, accountKey: key, userId: fixture.user_id, keyId: fixture.key_id })
    const b = sealDeviceLinkEnvelope({ qr, accountKey: key, userId: fixture.user_id, keyId: fixture.key_id })
    expect(a.equals(b)).toBe(false)
    expect(openEnvelope(b, session, fixture.user_id, fixture.key_id)?.equals(key)).toBe(true)
    for (const at of [0, 31, 32, 43, 44, 75, 76, 91]) {
      const bent = Buffer.from(a)
      bent[at]! ^= 1
      expect([at, openEnvelope(bent, session, fixture.user_id, fixture.key_id)]).toEqual([at, null])
    }
  })
})
