"use client";
import { Area, AreaChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis, type TooltipContentProps } from "recharts";
import { shortDay, text } from "./text";

const tick = { fill: "#444", fontSize: 10 };

function Tip({ active, payload }: Partial<TooltipContentProps<number, string>>) {
  const point = payload?.[0]?.payload as { date: string; plays: number } | undefined;
  if (!active || !point) return null;
  return (
    <div className="rounded-md bg-black/80 px-2 py-1 text-xs text-white">
      <p className="text-white/60">{shortDay(point.date)}</p>
      <p>{text.playCount(point.plays)}</p>
    </div>
  );
}

export default function PlaysChart({ points }: { points: { date: string; plays: number }[] }) {
  return (
    <ResponsiveContainer width="100%" height={180}>
      <AreaChart data={points} margin={{ top: 4, right: 4, bottom: 0, left: -20 }}>
        <defs>
          <linearGradient id="playGrad" x1="0" y1="0" x2="0" y2="1">
            <stop offset="5%" stopColor="rgba(255,255,255,0.3)" />
            <stop offset="95%" stopColor="rgba(255,255,255,0)" />
          </linearGradient>
        </defs>
        <CartesianGrid strokeDasharray="3 3" stroke="rgba(255,255,255,0.04)" />
        <XAxis dataKey="date" tickFormatter={shortDay} tickLine={false} axisLine={false} tick={tick} interval="preserveStartEnd" />
        <YAxis tickLine={false} axisLine={false} tick={tick} allowDecimals={false} />
        <Tooltip content={<Tip />} />
        <Area type="monotone" dataKey="plays" stroke="rgba(255,255,255,0.6)" strokeWidth={1.5} fill="url(#playGrad)" dot={false} activeDot={{ r: 4, fill: "#fff", stroke: "none" }} />
      </AreaChart>
    </ResponsiveContainer>
  );
}
