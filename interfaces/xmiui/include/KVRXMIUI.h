#pragma once
// The machine-settings editor (KVRXMIUI.so): a property editor over one
// settings document (".xmi"): its records and properties in a tree, the
// values of the chosen one in a table, edited in place and saved.
#define KVRXMIUI_API __attribute__((visibility("default")))

extern "C" {
// Shows the editor modally. changed (must be given) becomes true when the
// user saved a change. 0 when the editor was shown, 1 when the file did not
// load (the user is told why), 6 for a null path or changed.
KVRXMIUI_API int EditXMISettingsFromFile(const char* path, long parent, bool* changed);
}
