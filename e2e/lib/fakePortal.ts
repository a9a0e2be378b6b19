// A desktop portal on the test's session bus that writes down what the program asks of it:
// Inhibit (with its flags and reason), the Close of the request that holds it, and
// RequestBackground. Built from the C below with GIO the first time a file needs it.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const source = String.raw`
#include <gio/gio.h>
#include <stdio.h>
static const char* xml =
  "<node><interface name='org.freedesktop.portal.Inhibit'><method name='Inhibit'><arg type='s' direction='in'/>"
  "<arg type='u' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method></interface>"
  "<interface name='org.freedesktop.portal.Background'><method name='RequestBackground'><arg type='s' direction='in'/>"
  "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method></interface>"
  "<interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";
static GDBusNodeInfo* info;
static int requests;
static void call(GDBusConnection* bus, const char* sender, const char* path, const char* iface, const char* method,
                 GVariant* args, GDBusMethodInvocation* invocation, gpointer data);
static const GDBusInterfaceVTable table = {call};
static void call(GDBusConnection* bus, const char* sender, const char* path, const char* iface, const char* method,
                 GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  if (g_str_equal(method, "Close")) {
    printf("Close %s\n", path);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, NULL);
    return;
  }
  char request[128];
  snprintf(request, sizeof request, "/org/freedesktop/portal/desktop/request/fake/r%d", ++requests);
  g_dbus_connection_register_object(bus, request, info->interfaces[2], &table, NULL, NULL, NULL);
  GVariant* options = g_variant_get_child_value(args, g_str_equal(method, "Inhibit") ? 2 : 1);
  const char* reason = "";
  g_variant_lookup(options, "reason", "&s", &reason);
  if (g_str_equal(method, "Inhibit")) {
    guint32 flags = 0;
    g_variant_get_child(args, 1, "u", &flags);
    printf("Inhibit %u %s %s\n", flags, request, reason);
  } else {
    printf("RequestBackground %s\n", reason);
  }
  fflush(stdout);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request));
  g_variant_unref(options);
}
static void acquired(GDBusConnection* bus, const char* name, gpointer data) {
  printf("ready\n");
  fflush(stdout);
}
int main(void) {
  info = g_dbus_node_info_new_for_xml(xml, NULL);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus) return 1;
  for (int i = 0; i < 2; i++)
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[i], &table, NULL, NULL, NULL);
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, NULL, NULL, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}`;

function built(): string {
  const program = path.join(tmpdir(), "velmor-e2e-fake-portal");
  if (!existsSync(program)) {
    writeFileSync(`${program}.c`, source);
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gio-2.0"], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("cc", ["-o", program, `${program}.c`, ...flags]);
  }
  return program;
}

export interface FakePortal {
  // The calls so far, one line each: "Inhibit FLAGS REQUEST REASON", "Close REQUEST",
  // "RequestBackground REASON".
  calls(): string[];
  stop(): void;
}

export async function startFakePortal(): Promise<FakePortal> {
  const child: ChildProcess = spawn(built(), [], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  await new Promise<void>((resolve, reject) => {
    child.stdout!.on("data", (chunk) => {
      out += chunk;
      if (out.includes("ready\n")) resolve();
    });
    child.on("exit", (code) => reject(new Error(`the fake portal ended (${code})`)));
  });
  return {
    calls: () => out.split("\n").filter((l) => l && l !== "ready"),
    stop: () => void child.kill(),
  };
}
