import { act, fireEvent, render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { useAction, type ActionOptions } from "./action";
import { ShownError } from "./errors";

function deferred() {
  let settle!: { resolve: () => void; reject: (reason: unknown) => void };
  const promise = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

function SaveButton({ work, options }: { work: () => Promise<unknown>; options?: ActionOptions }) {
  const { busy, error, run } = useAction(options);
  return (
    <>
      <button type="button" disabled={busy} onClick={() => void run(work)}>
        {busy ? "Saving…" : "Save"}
      </button>
      {error && <p role="alert">{error}</p>}
    </>
  );
}

const offline = () => "Network error. Please try again.";

it.each([
  ["succeeds", (d: ReturnType<typeof deferred>) => d.resolve(), undefined, null],
  ["throws an Error", (d: ReturnType<typeof deferred>) => d.reject(new Error("Incorrect code.")), undefined, "Incorrect code."],
  ["throws a text", (d: ReturnType<typeof deferred>) => d.reject("Unknown upload"), undefined, "Unknown upload"],
  ["throws without a text", (d: ReturnType<typeof deferred>) => d.reject(new Error("")), undefined, "Something went wrong. Please try again."],
  ["fails to reach the network", (d: ReturnType<typeof deferred>) => d.reject(new TypeError("Load failed")), { failureText: offline }, "Network error. Please try again."],
  ["refuses with its own text", (d: ReturnType<typeof deferred>) => d.reject(new ShownError("That name is taken.")), { failureText: offline }, "That name is taken."],
])("busy while the work runs, then cleared when it %s", async (_, settle, options, shown) => {
  const d = deferred();
  render(<SaveButton work={() => d.promise} options={options} />);
  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  expect(screen.getByRole("button", { name: "Saving…" })).toHaveProperty("disabled", true);
  await act(async () => {
    settle(d);
    await d.promise.catch(() => {});
  });
  expect(screen.getByRole("button", { name: "Save" })).toHaveProperty("disabled", false);
  expect(screen.queryByRole("alert")?.textContent ?? null).toBe(shown);
});

it("clears the last error on the next run, and sets nothing after unmount", async () => {
  const first = deferred();
  const work = vi.fn().mockReturnValueOnce(Promise.reject(new Error("Try again."))).mockReturnValue(first.promise);
  const errors = vi.spyOn(console, "error");
  const { unmount } = render(<SaveButton work={work} />);
  await act(async () => void fireEvent.click(screen.getByRole("button", { name: "Save" })));
  expect(screen.getByRole("alert").textContent).toBe("Try again.");

  fireEvent.click(screen.getByRole("button", { name: "Save" }));
  expect(screen.queryByRole("alert")).toBeNull();
  expect(work).toHaveBeenCalledTimes(2);

  unmount();
  await act(async () => {
    first.reject(new Error("late"));
    await first.promise.catch(() => {});
  });
  expect(errors).not.toHaveBeenCalled();
  errors.mockRestore();
});
