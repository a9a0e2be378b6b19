// JSON written straight into one growing byte buffer, the same bytes as UTF-8 of JSON.stringify.
// The local copy writes a long list as a few dozen parts of some megabytes each: made as a string
// and then as bytes, each part left both behind as garbage, some hundred megabytes per list, which
// the engine then held for seconds or kept. Here the rows' values go into one buffer the writer
// reuses from part to part, and almost nothing is left to collect.

const encoder = new TextEncoder();
// Text JSON.stringify writes otherwise than as it is: quotes, backslashes, controls, surrogates.
const escaped = /["\\\u0000-\u001f\ud800-\udfff]/;

export class JsonBytes {
  private bytes: Uint8Array<ArrayBuffer>;
  private length = 0;

  constructor(capacity = 1 << 16) {
    this.bytes = new Uint8Array(capacity);
  }

  // What is written so far: a view of the buffer, valid until the next write or reset.
  view(): Uint8Array<ArrayBuffer> {
    return this.bytes.subarray(0, this.length);
  }

  reset(): this {
    this.length = 0;
    return this;
  }

  private room(more: number) {
    if (this.length + more <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.length + more) size *= 2;
    const grown = new Uint8Array(size);
    grown.set(this.bytes.subarray(0, this.length));
    this.bytes = grown;
  }

  // Text of single-byte characters only.
  raw(text: string): this {
    this.room(text.length);
    for (let i = 0; i < text.length; i++) this.bytes[this.length++] = text.charCodeAt(i);
    return this;
  }

  private string(text: string) {
    if (escaped.test(text)) {
      this.utf8(JSON.stringify(text));
      return;
    }
    this.room(text.length + 2);
    const bytes = this.bytes;
    const start = this.length;
    let at = start;
    bytes[at++] = 0x22;
    for (let i = 0; i < text.length; i++) {
      const code = text.charCodeAt(i);
      if (code >= 0x80) {
        this.length = start;
        this.utf8Quoted(text);
        return;
      }
      bytes[at++] = code;
    }
    bytes[at++] = 0x22;
    this.length = at;
  }

  private utf8Quoted(text: string) {
    this.raw('"');
    this.utf8(text);
    this.raw('"');
  }

  private utf8(text: string) {
    // At most three bytes per UTF-16 unit.
    this.room(text.length * 3);
    this.length += encoder.encodeInto(text, this.bytes.subarray(this.length)).written;
  }

  private integer(n: number) {
    if (n < 0) {
      this.raw("-");
      n = -n;
    }
    this.room(16);
    const start = this.length;
    do {
      this.bytes[this.length++] = 0x30 + (n % 10);
      n = Math.floor(n / 10);
    } while (n > 0);
    const bytes = this.bytes;
    for (let i = start, j = this.length - 1; i < j; i++, j--) {
      const digit = bytes[i]!;
      bytes[i] = bytes[j]!;
      bytes[j] = digit;
    }
  }

  // One JSON value, as JSON.stringify writes it in an array (undefined and functions as null).
  value(value: unknown): this {
    switch (typeof value) {
      case "string":
        this.string(value);
        return this;
      case "number":
        if (!Number.isFinite(value)) return this.raw("null");
        if (Number.isSafeInteger(value) && !Object.is(value, -0)) this.integer(value);
        else this.raw(String(Object.is(value, -0) ? 0 : value));
        return this;
      case "boolean":
        return this.raw(value ? "true" : "false");
      case "object":
        break;
      case "bigint":
        throw new TypeError("Do not know how to serialize a BigInt");
      default:
        return this.raw("null");
    }
    if (value === null) return this.raw("null");
    if (Array.isArray(value)) {
      this.raw("[");
      for (let i = 0; i < value.length; i++) {
        if (i > 0) this.raw(",");
        this.value(value[i]);
      }
      return this.raw("]");
    }
    const proto = Object.getPrototypeOf(value);
    if ((proto !== Object.prototype && proto !== null) || typeof (value as { toJSON?: unknown }).toJSON === "function") {
      // Dates and other objects with a form of their own, as the engine writes them.
      const text = JSON.stringify(value);
      return text === undefined ? this.raw("null") : (this.utf8(text), this);
    }
    this.raw("{");
    let first = true;
    for (const key in value) {
      if (!Object.prototype.hasOwnProperty.call(value, key)) continue;
      const field = (value as Record<string, unknown>)[key];
      if (field === undefined || typeof field === "function" || typeof field === "symbol") continue;
      if (!first) this.raw(",");
      first = false;
      this.string(key);
      this.raw(":");
      this.value(field);
    }
    return this.raw("}");
  }
}
