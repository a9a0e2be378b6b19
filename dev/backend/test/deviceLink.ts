// The desktop's half of a device link, written out independently of the stand-in's phone so the two
// check each other: a session key pair and secret, the QR text, and the opening of the envelope.
import { createDecipheriv, createPrivateKey, createPublicKey, diffieHellman, hkdfSync, randomBytes, randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const labels = JSON.parse(readFileSync(fileURLToPath(new URL('../../../tests/fixtures/e2ee/labels.json', import.meta.url)), 'utf8'))

const PKCS8 = Buffer.from('302e020100300506032b656e04220420', 'hex')
const SPKI = Buffer.from('302a300506032b656e032100', 'hex')

export interface DesktopSession {
  requestId: string
  linkKey: Buffer
  linkSecret: Buffer
  publicKey: Buffer
  qr: string
}

function publicOf(secret: Buffer): Buffer {
  const priv = createPrivateKey({ key: Buffer.concat([PKCS8, secret]), format: 'der', type: 'pkcs8' })
  return Buffer.from(createPublicKey(priv).export({ format: 'der', type: 'spki' })).subarray(SPKI.length)
}

export function desktopSession(fixed?: { linkKey: Buffer; linkSecret: Buffer; requestId: string }): DesktopSession {
  const linkKey = fixed?.linkKey ?? randomBytes(32)
  const linkSecret = fixed?.linkSecret ?? randomBytes(32)
  const requestId = fixed?.requestId ?? randomUUID()
  const publicKey = publicOf(linkKey)
  return { requestId, linkKey, linkSecret, publicKey, qr: `velmor-link:1:${requestId}:${publicKey.toString('hex')}:${linkSecret.toString('hex')}` }
}

/** Opens a device-link envelope as the desktop does; null when it does not open. */
export function openEnvelope(envelope: Buffer, session: DesktopSession, userId: string, keyId: string): Buffer | null {
  if (envelope.length !== 92) return null
  const ephemeral = envelope.subarray(0, 32)
  const shared = diffieHellman({
    privateKey: createPrivateKey({ key: Buffer.concat([PKCS8, session.linkKey]), format: 'der', type: 'pkcs8' }),
    publicKey: createPublicKey({ key: Buffer.concat([SPKI, ephemeral]), format: 'der', type: 'spki' }),
  })
  const kek = Buffer.from(
    hkdfSync('sha256', Buffer.concat([shared, session.linkSecret]), Buffer.concat([ephemeral, session.publicKey]), Buffer.from(labels.hkdf_info.device_link_kek.label), 32),
  )
  const aad = `${labels.aad.device_link.label}|${userId}|${session.requestId}|${keyId}`
  const sealed = envelope.subarray(32)
  try {
    const decipher = createDecipheriv('aes-256-gcm', kek, sealed.subarray(0, 12))
    decipher.setAAD(Buffer.from(aad))
    decipher.setAuthTag(sealed.subarray(44))
    return Buffer.concat([decipher.update(sealed.subarray(12, 44)), decipher.final()])
  } catch {
    return null
  }
}
