// After a failed test, what the database of each stand-in still running is doing: a test that
// stood until its time ran out says otherwise nothing of where it stood.
import { afterEach } from "vitest";
import { describeRunning } from "../../dev/backend/src/standin";

afterEach(async ({ task }) => {
  if (task.result?.state !== "fail") return;
  const described = await Promise.race([describeRunning(), new Promise<string[]>((r) => setTimeout(() => r(["(no answer in 10 s)"]), 10_000))]);
  for (const text of described) console.error(`after "${task.name}", the stand-in's database: ${text}`);
});
