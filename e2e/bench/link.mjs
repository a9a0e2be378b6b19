// A link of a given speed in front of the stand-in, for the benchmarks only: request bodies pass
// at most at the set rate (one bucket for all connections, as one uplink would), answers and
// everything else pass at once. Host is rewritten to the stand-in's own, which it insists on.
//   node link.mjs <listen port> <stand-in port>
// GET /__link?rate=<bytes per second> sets the rate (0: no limit) and answers "ok".
import { createServer, request } from "node:http";
import { connect } from "node:net";

const [listenPort, upstreamPort] = process.argv.slice(2).map(Number);
const upstreamHost = `127.0.0.1:${upstreamPort}`;
let rate = 0;
// When the link is free again, in milliseconds of performance.now().
let freeAt = 0;
const burstMs = 50;

// Forwards one chunk, then holds the source back until the link has carried it.
function pace(source, chunk, done) {
  if (rate <= 0) return done();
  const now = performance.now();
  // A timer that fires late is made up for by the next chunks, as a link's buffer would, so the
  // rate holds on a loaded machine; but an idle link saves up no more than that buffer.
  freeAt = Math.max(freeAt, now - burstMs) + (chunk.length * 1000) / rate;
  const wait = freeAt - now;
  if (wait < 1) return done();
  source.pause();
  setTimeout(() => {
    source.resume();
    done();
  }, wait);
}

const server = createServer((req, res) => {
  if (req.url.startsWith("/__link?")) {
    rate = Number(new URL(req.url, "http://x").searchParams.get("rate") ?? 0);
    freeAt = 0;
    res.end("ok");
    return;
  }
  const headers = { ...req.headers, host: upstreamHost };
  const up = request({ host: "127.0.0.1", port: upstreamPort, method: req.method, path: req.url, headers }, (answer) => {
    res.writeHead(answer.statusCode, answer.rawHeaders);
    answer.pipe(res);
  });
  up.on("error", () => res.destroy());
  req.on("data", (chunk) => {
    up.write(chunk);
    // Whether the stand-in still holds bytes back is asked once the link has carried the chunk:
    // a drain that came while the link held the chunk back would never come again.
    pace(req, chunk, () => {
      if (up.writableNeedDrain) {
        req.pause();
        up.once("drain", () => req.resume());
      }
    });
  });
  req.on("end", () => up.end());
  req.on("aborted", () => up.destroy());
  res.on("close", () => up.destroy());
});

// Websockets (realtime) pass whole, head rewritten.
server.on("upgrade", (req, socket, head) => {
  const up = connect(upstreamPort, "127.0.0.1", () => {
    const lines = [`${req.method} ${req.url} HTTP/1.1`];
    for (let i = 0; i < req.rawHeaders.length; i += 2) {
      const name = req.rawHeaders[i];
      lines.push(`${name}: ${name.toLowerCase() === "host" ? upstreamHost : req.rawHeaders[i + 1]}`);
    }
    up.write(lines.join("\r\n") + "\r\n\r\n");
    if (head.length) up.write(head);
    up.pipe(socket);
    socket.pipe(up);
  });
  const end = () => {
    up.destroy();
    socket.destroy();
  };
  up.on("error", end);
  socket.on("error", end);
});

server.keepAliveTimeout = 60_000;
server.listen(listenPort, "127.0.0.1", () => console.log("link ready"));
