import type { Metadata, Viewport } from "next";
import { GeistMono } from "geist/font/mono";
import { GeistSans } from "geist/font/sans";
import WindowControls from "@/components/layout/WindowControls";
import LiveParts from "@/components/layout/LiveParts";
import { startRedirectScript } from "@/lib/startRedirect";
import "./globals.css";

export const metadata: Metadata = { title: "Velmor" };
export const viewport: Viewport = { width: "device-width", initialScale: 1, themeColor: "#000000" };

export default function RootLayout({ children }: { children: React.ReactNode }) {
  return (
    <html lang="en">
      <head>
        <script dangerouslySetInnerHTML={{ __html: startRedirectScript }} />
      </head>
      <body className={`${GeistSans.variable} ${GeistMono.variable} antialiased select-none`}>
        <div className="ambient-bg" aria-hidden="true">
          <div className="ambient-blob ambient-blob-1" />
          <div className="ambient-blob ambient-blob-2" />
          <div className="ambient-blob ambient-blob-3" />
        </div>
        <div className="grain-overlay" aria-hidden="true" />
        <div className="title-strip fixed inset-x-0 top-0 z-40 h-7" data-velmor-drag-region />
        <WindowControls />
        <LiveParts>{children}</LiveParts>
      </body>
    </html>
  );
}
