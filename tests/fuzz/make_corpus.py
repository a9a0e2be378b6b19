#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/) from the test fixtures and the Wycheproof and BIP-39
vectors. The minisign seed is signed with the end-to-end tests' update key through openssl."""
import base64, json, os, struct, subprocess, tempfile, uuid
from pathlib import Path

here = Path(__file__).resolve().parent
root = here.parent.parent
fixture = json.loads((root / "tests/fixtures/e2ee/cross_implementation.json").read_text())
corpus = here / "corpus"


def put(target, name, data):
    d = corpus / target
    d.mkdir(parents=True, exist_ok=True)
    (d / name).write_bytes(data.encode() if isinstance(data, str) else data)


for i, (total, value) in enumerate([(1000, "bytes=0-"), (1000, "bytes=100-199"), (1000, "bytes=-500"),
                                    (1 << 40, "bytes=0-1,5-6"), (10, "bytes=9-9"), (0, "bytes=0-0")]):
    put("range", f"seed{i}", struct.pack(">Q", total) + value.encode())

put("http_head", "keep_alive", "GET /stream/abc HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-\r\n\r\n"
    "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
put("http_head", "close", "GET / HTTP/1.1\r\nConnection: close\r\nAccept: */*\r\n\r\n")

ids = fixture["ids"]
for i, text in enumerate([fixture["wrapped_file_key"]["base64"], fixture["grant"]["envelope_base64"],
                          fixture["owner_identity"]["account_key"], ids["user"], ids["track"].replace("-", ""),
                          "{" + ids["file"].upper() + "}", "urn:uuid:" + ids["key"], ""]):
    put("encoding", f"seed{i}", text)

file_id = uuid.UUID(ids["file"]).bytes
for i, size in enumerate([0, 66536, 1 << 40]):
    header = b"VELM" + bytes([1, 0, 0, 0]) + struct.pack(">IQ", 65536, size) + file_id + bytes(range(7)) + bytes(5)
    put("track_header", f"seed{i}", header)

put("track_range", "whole", struct.pack(">II", 0, 66536) + b"\xff\xff\xff")
put("track_range", "second_chunk", struct.pack(">II", 65530, 100) + b"\xff\xff\xff")
put("track_range", "damaged", struct.pack(">II", 0, 10) + b"\xff\xff\xff" + b"\x00\x00\x40\x00")
put("track_file", "whole", b"\xff\xff\xfe")
put("track_file", "cut", b"\x01\x00\x00")

put("sealed_key", "fixture", base64.b64decode(fixture["wrapped_file_key"]["base64"]))
put("key_envelope", "fixture", base64.b64decode(fixture["grant"]["envelope_base64"]))
# Wycheproof X25519 public keys (small-order ones among them) as the envelope's ephemeral key.
x25519 = json.loads((root / "tests/vectors/wycheproof-x25519_test.json").read_text())
tests = [t for g in x25519["testGroups"] for t in g["tests"]]
for t in tests[:: max(1, len(tests) // 12)]:
    put("key_envelope", f"wycheproof{t['tcId']}", bytes.fromhex(t["public"]) + base64.b64decode(fixture["grant"]["envelope_base64"])[32:])
gcm = json.loads((root / "tests/vectors/wycheproof-aes_gcm_test.json").read_text())
for g in gcm["testGroups"]:
    if g["keySize"] == 256 and g["ivSize"] == 96:
        for t in g["tests"][:8]:
            put("sealed_key", f"wycheproof{t['tcId']}", bytes.fromhex(t["iv"] + t["ct"] + t["tag"]))
        break

put("phrase", "fixture", " ".join(fixture["recovery"]["words"]))
put("phrase", "typed", "  Rain, HEAD\tsing… " + " ".join(fixture["recovery"]["words"][3:]) + "\n")
bip39 = json.loads((root / "tests/vectors/bip39-vectors.json").read_text())
for i, v in enumerate(bip39["english"]):
    if len(v[1].split()) == 24:
        put("phrase", f"bip39_{i}", v[1])

put("folder_sync_record", "full", '{"folders":["/m/b","/m/a"],"imported":{"/m/b/z.mp3":7},'
    '"skipped":{"/m/a/x.flac":0},"tracks":{"t1":"/m/b/z.mp3"}}')
put("folder_sync_record", "other", '{"imported":{},"folders":[],"other":{"deep":[1,{"x":null}]}}')

put("offline_manifest", "two", '[{"trackId":"T1","file":"t1.velm","size":5,"downloadedAt":7,"track":{"id":"T1"},'
    '"grant":null},{"trackId":"T2","file":"t2.velm","size":0,"downloadedAt":0,"track":{},"grant":{"e":"x"}}]')


def minisign(package, comment, prehashed):
    key_file = base64.b64decode((root / "e2e/fixtures/update-test-public-key.txt").read_text().strip())
    key_line = base64.b64decode(key_file.decode().splitlines()[1])
    key_id = key_line[2:10]

    def sign(message):
        with tempfile.NamedTemporaryFile() as m:
            m.write(message)
            m.flush()
            return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey",
                                   str(root / "e2e/fixtures/update-test-private-key.pem"), "-in", m.name],
                                  check=True, capture_output=True).stdout

    if prehashed:
        import hashlib
        sig = sign(hashlib.blake2b(package, digest_size=64).digest())
        algo = b"ED"
    else:
        sig = sign(package)
        algo = b"Ed"
    global_sig = sign(sig + comment.encode())
    return ("untrusted comment: signature from minisign secret key\n" + base64.b64encode(algo + key_id + sig).decode() +
            "\ntrusted comment: " + comment + "\n" + base64.b64encode(global_sig).decode() + "\n")


package = b"velmor update package\n"
comment = "timestamp:1700000000\tfile:velmor\tversion:0.2.0\tplatform:linux-x86_64"
put("update_signature", "pure", minisign(package, comment, False))
put("update_signature", "prehashed", minisign(package, comment, True))

signature = base64.b64encode(minisign(package, comment, False).encode()).decode()
put("update_manifest", "release", json.dumps({
    "version": "0.2.0", "notes": "Fixes", "pub_date": "2026-01-02T03:04:05Z",
    "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:1/velmor", "signature": signature},
                  "darwin-aarch64": {"url": "https://x/y", "signature": "AA=="}}}))
put("update_manifest", "bare", '{"version":"v1.0.0-rc.1+b7","platforms":{"linux-x86_64":{"url":"","signature":""}}}')
put("update_manifest", "versions", "1.2.3-beta\nv1.2.3+build")

for i, url in enumerate(["https://project.example/storage/v1/object/sign/tracks/u/t.velm?token=eyJh.eyJi.c2ln",
                         "http://127.0.0.1:54321/storage/v1/object/sign/tracks/a%20b.velm?token=x",
                         "http://localhost/x", "http://[::1]:8080/x", "HTTP://127.1.2.3/", "http://10.0.0.1/x",
                         "http://127.0.0.1:54321/\n" + ids["user"] + "/" + ids["track"] + ".velm",
                         "https://a.example//\nname with spaces/ü?#%.velm"]):
    put("transfer_url", f"seed{i}", url)

for i, (status, answer) in enumerate([(400, '{"statusCode":"409","error":"Duplicate","message":"The resource already exists"}'),
                                      (413, '{"error":"Payload too large"}'), (500, ""),
                                      (503, "é" * 2100), (400, b"\xff\xfe not text")]):
    put("upload_answer", f"seed{i}", struct.pack(">H", status - 100) + (answer.encode() if isinstance(answer, str) else answer))
