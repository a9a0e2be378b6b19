"use client";
// A wash of the cover's colour behind the page.
import { useEffect, useState } from "react";
import { ambientColour, ambientGradient, type Rgb } from "./rules";

// Per cover URL for the page load; null when the computation failed.
const colours = new Map<string, Rgb | null>();

function averageOf(img: HTMLImageElement): Rgb | null {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = 16;
    canvas.height = 16;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    ctx.drawImage(img, 0, 0, 16, 16);
    const px = ctx.getImageData(0, 0, 16, 16).data;
    let r = 0, g = 0, b = 0;
    for (let i = 0; i < px.length; i += 4) {
      r += px[i]!;
      g += px[i + 1]!;
      b += px[i + 2]!;
    }
    return ambientColour([r / 256, g / 256, b / 256]);
  } catch {
    return null;
  }
}

export default function Backdrop({ url }: { url: string | null }) {
  const [colour, setColour] = useState<Rgb | null>(url ? (colours.get(url) ?? null) : null);

  useEffect(() => {
    if (!url) {
      setColour(null);
      return;
    }
    if (colours.has(url)) {
      setColour(colours.get(url) ?? null);
      return;
    }
    let live = true;
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => {
      const found = averageOf(img);
      colours.set(url, found);
      if (live) setColour(found);
    };
    img.src = url;
    return () => {
      live = false;
    };
  }, [url]);

  return (
    <div
      aria-hidden="true"
      data-testid="backdrop"
      className="pointer-events-none fixed inset-0 z-0 transition-opacity duration-700"
      style={{ opacity: colour ? 1 : 0, background: colour ? ambientGradient(colour) : "none" }}
    />
  );
}
