import { createReadStream, createWriteStream } from 'node:fs'
import { copyFile, mkdir, mkdtemp, open, rename, rm, stat } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomUUID } from 'node:crypto'
import type { Readable } from 'node:stream'
import { pipeline } from 'node:stream/promises'
import { Transform } from 'node:stream'

export class TooLarge extends Error {}

/**
 * Object bytes on disk, named by a random id and never by the object's path, so no request can
 * reach outside the folder. A run without a data folder keeps them in a temporary folder.
 */
export class BlobStore {
  private constructor(
    private readonly dir: string,
    private readonly temporary: boolean,
  ) {}

  static async open(dataDir: string | undefined): Promise<BlobStore> {
    if (!dataDir) return new BlobStore(await mkdtemp(join(tmpdir(), 'velmor-standin-')), true)
    const dir = join(dataDir, 'objects')
    await mkdir(dir, { recursive: true })
    return new BlobStore(dir, false)
  }

  /** Streams `body` into a new blob; refuses more than `limit` bytes and leaves nothing behind then. */
  async write(body: Readable, limit: number): Promise<{ id: string; size: number }> {
    const id = randomUUID()
    const partial = join(this.dir, `${id}.part`)
    let size = 0
    const counter = new Transform({
      transform(chunk: Buffer, _enc, done) {
        size += chunk.length
        if (size > limit) done(new TooLarge())
        else done(null, chunk)
      },
    })
    try {
      await pipeline(body, counter, createWriteStream(partial, { mode: 0o600 }))
      await rename(partial, join(this.dir, id))
    } catch (err) {
      await rm(partial, { force: true })
      throw err
    }
    return { id, size }
  }

  async writeBuffer(data: Uint8Array): Promise<{ id: string; size: number }> {
    const { Readable } = await import('node:stream')
    return this.write(Readable.from([Buffer.from(data)]), Number.MAX_SAFE_INTEGER)
  }

  async copy(id: string): Promise<string> {
    const copy = randomUUID()
    await copyFile(this.path(id), this.path(copy))
    return copy
  }

  read(id: string, start?: number, end?: number): Readable {
    return createReadStream(this.path(id), start === undefined ? {} : { start, end })
  }

  /** The first `length` bytes of a blob, fewer when it is shorter. */
  async head(id: string, length: number): Promise<Buffer> {
    const file = await open(this.path(id), 'r')
    try {
      const buf = Buffer.alloc(length)
      const { bytesRead } = await file.read(buf, 0, length, 0)
      return buf.subarray(0, bytesRead)
    } finally {
      await file.close()
    }
  }

  async size(id: string): Promise<number> {
    return (await stat(this.path(id))).size
  }

  async remove(id: string): Promise<void> {
    await rm(this.path(id), { force: true })
  }

  async clear(): Promise<void> {
    await rm(this.dir, { recursive: true, force: true })
    await mkdir(this.dir, { recursive: true })
  }

  async close(): Promise<void> {
    if (this.temporary) await rm(this.dir, { recursive: true, force: true })
  }

  private path(id: string): string {
    if (!/^[0-9a-f-]{36}$/.test(id)) throw new Error('bad blob id')
    return join(this.dir, id)
  }
}
