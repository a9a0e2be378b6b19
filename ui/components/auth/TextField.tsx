import type { InputHTMLAttributes, ReactNode } from "react";
import * as look from "./styles";

type Props = Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> & {
  id: string;
  label: string;
  value: string;
  onValue: (value: string) => void;
  problem?: string;
  aside?: ReactNode;
};

// A labelled field of the account pages, with its message under it while it has one. The aside
// (a link beside the label) stands after the field in the document, so that Tab goes from one
// field to the next before it reaches the link; it is drawn in the label's row all the same.
export default function TextField({ id, label, value, onValue, problem, aside, className = "", ...input }: Props) {
  return (
    <div className={`flex flex-wrap items-center justify-between ${className}`}>
      <label htmlFor={id} className="order-1 mb-1.5 block text-xs font-medium text-white/70">
        {label}
      </label>
      <input
        id={id}
        value={value}
        onChange={(e) => onValue(e.target.value)}
        aria-invalid={problem ? true : undefined}
        className={`order-3 ${look.field} ${look.fieldBorder(Boolean(problem))}`}
        {...input}
      />
      {aside && <span className="order-2 mb-1.5">{aside}</span>}
      {problem && <p className="order-4 mt-1 w-full text-xs text-red-400">{problem}</p>}
    </div>
  );
}
