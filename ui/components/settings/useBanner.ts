"use client";
import { useEffect, useRef, useState } from "react";

// A flag that turns itself off after `ms`; `then` runs when it does.
export function useBanner(ms: number) {
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = (then?: () => void) => {
    clearTimeout(timer.current);
    setShown(true);
    timer.current = setTimeout(() => {
      setShown(false);
      then?.();
    }, ms);
  };
  return { shown, show };
}
