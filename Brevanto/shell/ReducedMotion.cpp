// Kept apart from Qt: GIO's headers use names that Qt defines as macros.
#include "Brevanto/shell/ReducedMotion.h"

#include <gio/gio.h>

namespace brevanto {

bool systemReducesMotion() {
  // Looked up first: GSettings aborts the process on a schema that is not installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return false;
  const bool known = g_settings_schema_has_key(schema, "enable-animations");
  g_settings_schema_unref(schema);
  if (!known) return false;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  const bool animations = g_settings_get_boolean(settings, "enable-animations");
  g_object_unref(settings);
  return !animations;
}

}  // namespace brevanto
