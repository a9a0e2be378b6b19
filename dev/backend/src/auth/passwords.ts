import { randomBytes, scrypt, timingSafeEqual } from 'node:crypto'

const N = 16384
const R = 8
const P = 1
const KEY_LENGTH = 32

/** The one place a password is stretched; an object so that tests can count its calls. */
export const keyDerivation = {
  derive(password: string, salt: Buffer, n: number, r: number, p: number): Promise<Buffer> {
    return new Promise((resolve, reject) =>
      scrypt(password.normalize('NFC'), salt, KEY_LENGTH, { N: n, r, p, maxmem: 64 * 1024 * 1024 }, (err, key) =>
        err ? reject(err) : resolve(key),
      ),
    )
  },
}

/** "scrypt$N$r$p$salt$hash", salt and hash in base64. */
export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16)
  const key = await keyDerivation.derive(password, salt, N, R, P)
  return ['scrypt', N, R, P, salt.toString('base64'), key.toString('base64')].join('$')
}

// Checked against when there is no stored hash (an unknown address, an account without a password),
// so that such a sign-in costs the same work as a wrong password and its time tells nothing.
const dummyHash = hashPassword(randomBytes(16).toString('base64'))

export async function checkPassword(password: string, stored: string | null | undefined): Promise<boolean> {
  const usable = typeof stored === 'string' && /^scrypt\$\d+\$\d+\$\d+\$[^$]+\$[^$]+$/.test(stored)
  const [, n, r, p, salt, hash] = (usable ? stored : await dummyHash).split('$') as [string, string, string, string, string, string]
  const expected = Buffer.from(hash, 'base64')
  const key = await keyDerivation.derive(password, Buffer.from(salt, 'base64'), Number(n), Number(r), Number(p))
  return usable && key.length === expected.length && timingSafeEqual(key, expected)
}
