"use client";
import { useEffect } from "react";
import { useRouter } from "@/lib/router";

// Sign-in lands here; the library starts at home.
export default function DashboardPage() {
  const router = useRouter();
  useEffect(() => router.replace("/home"), [router]);
  return null;
}
