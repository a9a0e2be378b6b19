"use client";
// A choice among a few fixed options, drawn by the pages instead of the system's drop-down: a
// button that names the current choice and opens a list below it. The list takes the focus on the
// current option; the arrow keys walk it, Enter or Space or a press chooses, Escape or Tab closes.
import { useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { moveFocus, useCloseOnOutside, useLayer } from "@/components/layers";
import { useMenuPosition as MenuPanel } from "@/components/MenuPanel";

export interface Choice<T extends string> {
  value: T;
  label: string;
}

function ChoiceList<T extends string>({ label, value, options, at, onChoose, onClose }: {
  label: string;
  value: T;
  options: readonly Choice<T>[];
  at: { x: number; y: number; width: number };
  onChoose: (value: T) => void;
  onClose: () => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  useLayer(list, onClose);
  useCloseOnOutside(onClose);
  const onKeyDown = (e: ReactKeyboardEvent) => {
    e.stopPropagation();
    const items = Array.from(list.current?.querySelectorAll<HTMLElement>("[role=option]") ?? []);
    if (moveFocus(e, items)) return;
    if (e.key === "Tab") {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <MenuPanel x={at.x} y={at.y} minWidth={at.width}>
      <div ref={list} role="listbox" aria-label={label} onKeyDown={onKeyDown}>
        {options.map((o) => (
          <button
            key={o.value}
            type="button"
            role="option"
            aria-selected={o.value === value}
            tabIndex={-1}
            data-autofocus={o.value === value ? true : undefined}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              onChoose(o.value);
            }}
            onClick={(e) => e.detail === 0 && onChoose(o.value)}
            className={`flex w-full items-center justify-between gap-3 px-3 py-1.5 text-left text-sm outline-none hover:bg-white/10 focus:bg-white/15 ${
              o.value === value ? "text-white" : "text-white/80"
            }`}
          >
            {o.label}
            {o.value === value && (
              <svg aria-hidden viewBox="0 0 24 24" className="h-3.5 w-3.5" fill="none" stroke="currentColor" strokeWidth="2.5">
                <path d="M5 12l5 5L20 7" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            )}
          </button>
        ))}
      </div>
    </MenuPanel>
  );
}

export default function ChoiceMenu<T extends string>({ label, value, options, onChange, disabled, className, id }: {
  label: string;
  value: T;
  options: readonly Choice<T>[];
  onChange: (value: T) => void;
  disabled?: boolean;
  className?: string;
  id?: string;
}) {
  const button = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ x: number; y: number; width: number } | null>(null);
  const current = options.find((o) => o.value === value);
  const open = () => {
    const box = button.current?.getBoundingClientRect();
    if (box) setAt({ x: box.left, y: box.bottom + 4, width: box.width });
  };
  const close = () => setAt(null);
  return (
    <>
      <button
        ref={button}
        id={id}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={at !== null}
        aria-label={`${label}: ${current?.label ?? ""}`}
        disabled={disabled}
        onMouseDown={(e) => {
          // The press that opens the list must not reach the list's own outside-press close.
          e.stopPropagation();
        }}
        onClick={() => (at ? close() : open())}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            open();
          }
        }}
        className={
          className ??
          "flex items-center gap-2 rounded-full border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white outline-none hover:bg-white/10 focus-visible:border-white/40 disabled:opacity-50"
        }
      >
        <span className="truncate">{current?.label ?? ""}</span>
        <svg aria-hidden viewBox="0 0 24 24" className="h-3.5 w-3.5 shrink-0 text-white/60" fill="none" stroke="currentColor" strokeWidth="2">
          <path d="M6 9l6 6 6-6" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      </button>
      {at && (
        <ChoiceList
          label={label}
          value={value}
          options={options}
          at={at}
          onChoose={(v) => {
            close();
            if (v !== value) onChange(v);
          }}
          onClose={close}
        />
      )}
    </>
  );
}
