// The program's own settings on this computer: playing on with the window closed, starting at login.
import type { DesktopSettings } from "@/lib/commands";
import { invokeNative } from "@/lib/native";

export type { DesktopSettings } from "@/lib/commands";

export const loadDesktopSettings = (): Promise<DesktopSettings> => invokeNative("plugin:desktop|settings");

export const saveDesktopSettings = (change: Partial<DesktopSettings>): Promise<DesktopSettings> =>
  invokeNative("plugin:desktop|set_settings", change);
