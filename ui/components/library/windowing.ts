"use client";
// Draws only the rows of a long list that the window shows (plus a margin), so that a library of
// ten thousand tracks costs what a screenful costs. The page scrolls the window itself.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

export interface RowRange {
  first: number;
  last: number; // exclusive
}

// The rows of `rowHeight` pixels that meet the window, for a list whose top is `top` pixels below
// the window's top edge (negative once scrolled past), with `margin` rows more on either side.
export function visibleRows(count: number, rowHeight: number, top: number, viewport: number, margin = 6): RowRange {
  if (count === 0 || rowHeight <= 0) return { first: 0, last: count };
  const first = Math.max(0, Math.floor(-top / rowHeight) - margin);
  const last = Math.min(count, Math.max(first, Math.ceil((viewport - top) / rowHeight) + margin));
  return { first, last };
}

// Columns of the library grid at a page width: 2, then 3 from 640, 4 from 1024, 5 from 1280 px.
export function gridColumns(width: number): number {
  if (width >= 1280) return 5;
  if (width >= 1024) return 4;
  if (width >= 640) return 3;
  return 2;
}

const sameRange = (a: RowRange, b: RowRange) => a.first === b.first && a.last === b.last;

// Where the list stands in the window. The range follows from it and the count in each render, so
// a new count (a keystroke in a search) draws its rows in that render, not in a second one.
interface Geometry {
  top: number;
  viewport: number;
  height: number;
}

const rangeAt = (count: number, g: Geometry) => visibleRows(count, g.height, g.top, g.viewport);

export function useWindowedRows(count: number, rowHeight: (el: HTMLElement) => number): {
  ref: RefObject<HTMLUListElement>;
  range: RowRange;
  height: number;
} {
  const ref = useRef<HTMLUListElement>(null);
  const [geometry, setGeometry] = useState<Geometry>({ top: 0, viewport: 1200, height: 56 });
  const measure = useRef(rowHeight);
  measure.current = rowHeight;

  useLayoutEffect(() => {
    const update = () => {
      const el = ref.current;
      if (!el) return;
      const next = { height: measure.current(el), top: el.getBoundingClientRect().top, viewport: window.innerHeight || 800 };
      // A scroll within a row changes nothing drawn: the page is not rendered again for it.
      setGeometry((g) => (g.height === next.height && sameRange(rangeAt(count, g), rangeAt(count, next)) ? g : next));
    };
    update();
    window.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      window.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [count]);

  return { ref, range: rangeAt(count, geometry), height: geometry.height };
}
