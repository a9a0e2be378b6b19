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

// A labelled field of the account pages, with its message under it while it has one.
export default function TextField({ id, label, value, onValue, problem, aside, className = "", ...input }: Props) {
  return (
    <div className={className}>
      <div className="mb-1.5 flex items-center justify-between">
        <label htmlFor={id} className="block text-xs font-medium text-white/70">
          {label}
        </label>
        {aside}
      </div>
      <input
        id={id}
        value={value}
        onChange={(e) => onValue(e.target.value)}
        aria-invalid={problem ? true : undefined}
        className={`${look.field} ${look.fieldBorder(Boolean(problem))}`}
        {...input}
      />
      {problem && <p className="mt-1 text-xs text-red-400">{problem}</p>}
    </div>
  );
}
