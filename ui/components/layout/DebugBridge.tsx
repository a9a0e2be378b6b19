"use client";
// Reports route changes, the stream self-test and page errors to the native log.
import { useEffect } from "react";
import { captureErrors, debugLog, runStreamSelfTest } from "@/lib/debug";
import { usePathname } from "@/lib/router";

export default function DebugBridge() {
  const path = usePathname();
  useEffect(() => debugLog(`route ${path}`), [path]);
  useEffect(() => {
    void runStreamSelfTest();
    return captureErrors();
  }, []);
  return null;
}
