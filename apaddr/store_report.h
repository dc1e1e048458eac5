// The lines a settings store prints on standard output.
#pragma once

// Why a store could not be made; the old file is then left as it was.
// withError adds errno's text.
void ReportFailedStore(const char *path, const char *step, bool withError = true);

// The store was made by writing the whole file through QSettings.
void ReportWholeFileStore(const char *path);

// The new file is in place but the folder did not confirm that the rename
// reached storage: a power cut may still bring the old file back.
void ReportUndurableStore(const char *path, const char *step);
