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

// Forwards one chunk, then holds the source back until the link has carried it.
function pace(source, chunk, done) {
  if (rate <= 0) return done();
  const now = performance.now();
  freeAt = Math.max(freeAt, now) + (chunk.length * 1000) / rate;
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
    const more = up.write(chunk);
    pace(req, chunk, () => {
      if (!more) {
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
