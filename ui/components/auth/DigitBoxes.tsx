"use client";
// One box per digit of an e-mailed code: typing moves on, backspace moves back, a paste fills all.
import { useCallback, useRef, useState, type ClipboardEvent, type KeyboardEvent } from "react";

export function useDigitBoxes(count: number, onEdit: () => void) {
  const [digits, setDigits] = useState<string[]>(() => Array(count).fill(""));
  const boxes = useRef<(HTMLInputElement | null)[]>([]);

  const focus = useCallback((i: number) => boxes.current[i]?.focus(), []);
  const clear = useCallback(() => {
    setDigits(Array(count).fill(""));
    focus(0);
  }, [count, focus]);

  const type = (i: number, typed: string) => {
    const digit = typed.replace(/\D/g, "").slice(-1);
    setDigits((d) => d.map((v, j) => (j === i ? digit : v)));
    onEdit();
    if (digit && i < count - 1) focus(i + 1);
  };
  const keyDown = (i: number, e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Backspace" && digits[i] === "" && i > 0) focus(i - 1);
  };
  const paste = (e: ClipboardEvent) => {
    e.preventDefault();
    const pasted = e.clipboardData.getData("text").replace(/\D/g, "").slice(0, count);
    if (pasted.length !== count) return;
    setDigits(pasted.split(""));
    onEdit();
    focus(count - 1);
  };

  return {
    digits,
    code: digits.join(""),
    complete: digits.every((d) => d !== ""),
    clear,
    focusFirst: () => focus(0),
    boxProps: (i: number) => ({
      ref: (el: HTMLInputElement | null) => {
        boxes.current[i] = el;
      },
      value: digits[i],
      onChange: (e: { target: { value: string } }) => type(i, e.target.value),
      onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => keyDown(i, e),
    }),
    onPaste: paste,
  };
}

export type DigitBoxState = ReturnType<typeof useDigitBoxes>;

export default function DigitBoxes({ state, label }: { state: DigitBoxState; label: string }) {
  return (
    <div className="flex justify-center gap-2" onPaste={state.onPaste} role="group" aria-label={label}>
      {state.digits.map((_, i) => (
        <input
          key={i}
          {...state.boxProps(i)}
          aria-label={`${label} ${i + 1}`}
          inputMode="numeric"
          autoComplete={i === 0 ? "one-time-code" : "off"}
          className="h-12 w-10 rounded-lg border border-white/10 bg-white/[0.06] text-center text-lg font-medium text-white outline-none focus:border-white/40"
        />
      ))}
    </div>
  );
}
