"use client";
// Shows a route only to a user who may see it, and sends everyone else where they belong.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { getBackendClient } from "@/lib/backend";
import { pageEvents, raise } from "@/lib/events";
import { stopFolderSync } from "@/lib/folder-sync/client";
import { markFirstDrawn } from "@/lib/firstDrawn";
import { usePathname, useRouter } from "@/lib/router";
import { clearActiveUser, decide, getActiveUser, shownAtOnce, type Decision } from "@/lib/session";

export default function AuthGuard({ children }: { children: ReactNode }) {
  const path = usePathname();
  const router = useRouter();
  const [visible, setVisible] = useState(() => shownAtOnce(path));
  const [reruns, setReruns] = useState(0);
  const latest = useRef(0);

  useEffect(() => {
    const run = ++latest.current;
    setVisible(shownAtOnce(path));
    const follow = (decision: Decision) => {
      if (!decision.show) router.replace(decision.goTo);
      else if (run === latest.current) setVisible(true);
      // Checks that ran behind a page shown at once may still send the user elsewhere.
      if (decision.show && decision.behind) void decision.behind.then((later) => run === latest.current && follow(later));
    };
    void decide(path, { client: getBackendClient() }).then(follow);
  }, [path, reruns, router]);

  useEffect(() => {
    const { data } = getBackendClient().auth.onAuthStateChange((event, session) => {
      if (event === "SIGNED_OUT") {
        clearActiveUser();
        stopFolderSync();
        raise(pageEvents.signedOut);
        router.replace("/sign-in");
      } else if (event === "SIGNED_IN" && session && session.user.id !== getActiveUser()) {
        clearActiveUser();
        setTimeout(() => setReruns((n) => n + 1), 0);
      }
    });
    return () => data.subscription.unsubscribe();
  }, [router]);

  useEffect(() => {
    if (visible) markFirstDrawn("velmor:shown");
  }, [visible]);

  return visible ? <>{children}</> : null;
}
