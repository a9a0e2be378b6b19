"use client";
import { useEffect, useRef, useState } from "react";
import { baseScale, centred, clampOffset, cropOutput, cropWindow, zoomAbout, type Point, type Size } from "./cropMath";
import { Dialog } from "@/components/library/Dialog";

export const cropText = {
  title: "Crop photo",
  hint: ["Drag to reposition", "pinch or scroll to zoom"].join(" · "),
  zoom: "Zoom",
  cancel: "Cancel",
  use: "Use photo",
  uploading: "Uploading…",
};

const outputScale = cropOutput / cropWindow;

export interface ImageCropDialogProps {
  file: File;
  onCancel(): void;
  onConfirm(image: Blob): Promise<void> | void;
  confirming: boolean;
  error?: string | null;
}

interface View {
  zoom: number;
  offset: Point;
}

export default function ImageCropDialog({ file, onCancel, onConfirm, confirming, error }: ImageCropDialogProps) {
  const [url, setUrl] = useState<string | null>(null);
  const [size, setSize] = useState<Size | null>(null);
  const [view, setView] = useState<View>({ zoom: 1, offset: { x: 0, y: 0 } });
  const image = useRef<HTMLImageElement>(null);
  const frame = useRef<HTMLDivElement>(null);
  const pointers = useRef(new Map<number, Point>());
  const dragStart = useRef<{ at: Point; offset: Point } | null>(null);
  const pinchStart = useRef<{ distance: number; mid: Point; zoom: number; offset: Point } | null>(null);
  const viewRef = useRef(view);
  viewRef.current = view;

  useEffect(() => {
    const made = URL.createObjectURL(file);
    setUrl(made);
    setSize(null);
    setView({ zoom: 1, offset: { x: 0, y: 0 } });
    return () => URL.revokeObjectURL(made);
  }, [file]);

  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  const scale = size ? baseScale(size) * view.zoom : 1;
  const zoomTo = (wanted: number, p: Point) => {
    if (size) setView((v) => zoomAbout(size, v.offset, v.zoom, wanted, p));
  };
  const local = (e: { clientX: number; clientY: number }): Point => {
    const rect = frame.current!.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };

  useEffect(() => {
    const element = frame.current;
    if (!element) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const v = viewRef.current;
      zoomTo(v.zoom * Math.exp(-0.002 * e.deltaY), local(e));
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  });

  const down = (e: React.PointerEvent) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const all = [...pointers.current.values()];
    if (all.length === 1) dragStart.current = { at: all[0]!, offset: view.offset };
    else if (all.length === 2) {
      const [a, b] = all as [Point, Point];
      const rect = frame.current!.getBoundingClientRect();
      pinchStart.current = {
        distance: Math.hypot(a.x - b.x, a.y - b.y),
        mid: { x: (a.x + b.x) / 2 - rect.left, y: (a.y + b.y) / 2 - rect.top },
        zoom: view.zoom,
        offset: view.offset,
      };
      dragStart.current = null;
    }
  };
  const move = (e: React.PointerEvent) => {
    if (!pointers.current.has(e.pointerId)) return;
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    const all = [...pointers.current.values()];
    const pinch = pinchStart.current;
    if (all.length >= 2 && pinch) {
      if (pinch.distance === 0 || !size) return;
      const [a, b] = all as [Point, Point];
      const wanted = (Math.hypot(a.x - b.x, a.y - b.y) / pinch.distance) * pinch.zoom;
      setView(zoomAbout(size, pinch.offset, pinch.zoom, wanted, pinch.mid));
    } else if (dragStart.current) {
      const start = dragStart.current;
      const moved = { x: start.offset.x + e.clientX - start.at.x, y: start.offset.y + e.clientY - start.at.y };
      setView((v) => ({ ...v, offset: clampOffset(moved, size, scale) }));
    }
  };
  const up = (e: React.PointerEvent) => {
    if (!pointers.current.delete(e.pointerId)) return;
    const left = [...pointers.current.values()];
    if (left.length < 2) pinchStart.current = null;
    dragStart.current = left.length === 1 ? { at: left[0]!, offset: viewRef.current.offset } : null;
  };

  const confirm = async () => {
    if (!size || !image.current) return;
    const canvas = document.createElement("canvas");
    canvas.width = cropOutput;
    canvas.height = cropOutput;
    const context = canvas.getContext("2d");
    if (!context) return;
    context.drawImage(image.current, view.offset.x * outputScale, view.offset.y * outputScale, size.w * scale * outputScale, size.h * scale * outputScale);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.92));
    if (blob) await onConfirm(blob);
  };

  if (!url) return null;
  return (
    <Dialog label={cropText.title} onClose={() => !confirming && onCancel()} layer="z-[1000]" className="p-6">
        <h2 className="text-base font-semibold text-white">{cropText.title}</h2>
        <p className="mt-1 text-xs text-white/50">{cropText.hint}</p>
        <div
          ref={frame}
          data-testid="crop-window"
          className="relative mt-4 cursor-grab touch-none overflow-hidden rounded-lg bg-black"
          style={{ width: cropWindow, height: cropWindow }}
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={up}
          onPointerCancel={up}
          onPointerLeave={up}
        >
          <img
            ref={image}
            src={url}
            alt=""
            draggable={false}
            onLoad={(e) => {
              const loaded = { w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight };
              if (!loaded.w || !loaded.h) return;
              setSize(loaded);
              setView({ zoom: 1, offset: centred(loaded) });
            }}
            className="absolute max-w-none select-none"
            style={size ? { left: view.offset.x, top: view.offset.y, width: size.w * scale, height: size.h * scale } : { visibility: "hidden" }}
          />
        </div>
        <label className="mt-4 flex items-center gap-3 text-xs text-white/60">
          {cropText.zoom}
          <input
            type="range"
            aria-label={cropText.zoom}
            min={1}
            max={4}
            step={0.01}
            value={view.zoom}
            onChange={(e) => zoomTo(Number(e.target.value), { x: cropWindow / 2, y: cropWindow / 2 })}
            className="flex-1"
          />
        </label>
        {error && <p className="mt-3 text-sm text-red-400">{error}</p>}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" disabled={confirming} onClick={onCancel} className="rounded-full px-4 py-2 text-sm text-white/70 hover:bg-white/10 disabled:opacity-50">
            {cropText.cancel}
          </button>
          <button type="button" disabled={confirming || !size} onClick={() => void confirm()} className="rounded-full bg-white px-4 py-2 text-sm font-medium text-black disabled:opacity-50">
            {confirming ? cropText.uploading : cropText.use}
          </button>
        </div>
    </Dialog>
  );
}
