// New files of earlier stores that never reached their rename.
#pragma once

class StoreFiles;

// Removes, in the folder of path, the regular files named as a store names
// its new file: path's file name, a dot and six letters or digits (mkstemp's
// and Qt 5's QSaveFile's). Links, folders and other names stay. Only to be
// called under the settings locks, when no other store is under way.
// Removed through files, as the rest of the store's changes.
void RemoveLeftOverNewFiles(StoreFiles &files, const char *path);

// Whether name is such a new file's name for a settings file called base.
bool IsNewFileName(const char *name, const char *base);
