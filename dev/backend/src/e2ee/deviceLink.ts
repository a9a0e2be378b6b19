import { createCipheriv, createPrivateKey, createPublicKey, diffieHellman, hkdfSync, randomBytes, type KeyObject } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

// The labels are frozen for every party that seals or opens keys; this side reads them, never restates them.
const LABELS_PATH = fileURLToPath(new URL('../../../../tests/fixtures/e2ee/labels.json', import.meta.url))

interface LabelEntry {
  label: string
  ids: string[]
}

interface Labels {
  hkdf_info: Record<string, LabelEntry>
  aad: Record<string, LabelEntry>
}

let labels: Labels | null = null

function entry(group: keyof Labels, name: string): LabelEntry {
  labels ??= JSON.parse(readFileSync(LABELS_PATH, 'utf8')) as Labels
  const found = labels[group][name]
  if (!found) throw new Error(`labels.json has no ${group}.${name}`)
  return found
}

/** A label: the fixed prefix, then "|" and the 36-character lower-case text of each id in the given order. */
export function label(group: keyof Labels, name: string, ids: Record<string, string>): Buffer {
  const s = entry(group, name)
  let text = s.label
  for (const key of s.ids) {
    const id = ids[key]
    if (id === undefined) throw new Error(`label ${name} needs the ${key} id`)
    text += `|${idText(id)}`
  }
  return Buffer.from(text, 'utf8')
}

/** Parses an id in any of its accepted forms and writes it as 36-character lower-case hyphenated text. */
export function idText(id: string): string {
  let hex = id.trim()
  if (/^urn:uuid:/i.test(hex)) hex = hex.slice(9)
  else if (hex.startsWith('{') && hex.endsWith('}')) hex = hex.slice(1, -1)
  if (/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(hex)) hex = hex.replaceAll('-', '')
  if (!/^[0-9a-f]{32}$/i.test(hex)) throw new Error('Invalid id')
  hex = hex.toLowerCase()
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

const PKCS8_X25519 = Buffer.from('302e020100300506032b656e04220420', 'hex')
const SPKI_X25519 = Buffer.from('302a300506032b656e032100', 'hex')

export function x25519Private(secret: Uint8Array): KeyObject {
  return createPrivateKey({ key: Buffer.concat([PKCS8_X25519, secret]), format: 'der', type: 'pkcs8' })
}

export function x25519Public(raw: Uint8Array): KeyObject {
  return createPublicKey({ key: Buffer.concat([SPKI_X25519, raw]), format: 'der', type: 'spki' })
}

export function x25519PublicOf(secret: Uint8Array): Buffer {
  return Buffer.from(createPublicKey(x25519Private(secret)).export({ format: 'der', type: 'spki' })).subarray(SPKI_X25519.length)
}

export function x25519Shared(secret: Uint8Array, peerPublic: Uint8Array): Buffer {
  return diffieHellman({ privateKey: x25519Private(secret), publicKey: x25519Public(peerPublic) })
}

export function hkdf32(ikm: Uint8Array, salt: Uint8Array, info: Uint8Array): Buffer {
  return Buffer.from(hkdfSync('sha256', ikm, salt, info, 32))
}

export function sealKey(key: Uint8Array, plaintext: Uint8Array, aad: Uint8Array, nonce: Uint8Array = randomBytes(12)): Buffer {
  const cipher = createCipheriv('aes-256-gcm', key, nonce)
  cipher.setAAD(aad)
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()])
  return Buffer.concat([nonce, body, cipher.getAuthTag()])
}

export interface LinkQr {
  requestId: string
  sessionPublicKey: Buffer
  linkSecret: Buffer
}

/** Reads "velmor-link:1:{request id}:{public key hex}:{link secret hex}". */
export function parseLinkQr(text: string): LinkQr | null {
  const m = /^velmor-link:1:([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}):([0-9a-f]{64}):([0-9a-f]{64})$/.exec(text)
  if (!m) return null
  return { requestId: m[1]!, sessionPublicKey: Buffer.from(m[2]!, 'hex'), linkSecret: Buffer.from(m[3]!, 'hex') }
}

export interface EnvelopeInput {
  qr: LinkQr
  accountKey: Uint8Array
  userId: string
  keyId: string
  /** Fixed only to reproduce a frozen fixture; otherwise fresh random bytes. */
  ephemeralSecret?: Uint8Array
  nonce?: Uint8Array
}

/**
 * The phone's answer to a device link: its ephemeral X25519 public key, then the account key sealed
 * under the device-link key-encryption key with the device-link label (92 bytes).
 */
export function sealDeviceLinkEnvelope(input: EnvelopeInput): Buffer {
  const ephemeralSecret = input.ephemeralSecret ?? randomBytes(32)
  const ephemeralPublic = x25519PublicOf(ephemeralSecret)
  const shared = x25519Shared(ephemeralSecret, input.qr.sessionPublicKey)
  const ikm = Buffer.concat([shared, input.qr.linkSecret])
  const salt = Buffer.concat([ephemeralPublic, input.qr.sessionPublicKey])
  const kek = hkdf32(ikm, salt, label('hkdf_info', 'device_link_kek', {}))
  const aad = label('aad', 'device_link', { user: input.userId, link_request: input.qr.requestId, key: input.keyId })
  const sealed = sealKey(kek, input.accountKey, aad, input.nonce)
  ikm.fill(0)
  shared.fill(0)
  kek.fill(0)
  return Buffer.concat([ephemeralPublic, sealed])
}
