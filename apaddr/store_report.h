// The lines a settings store prints on standard output.
#pragma once

// Why a store could not be made; the old file is then left as it was.
// withError adds errno's text.
void ReportFailedStore(const char *path, const char *step, bool withError = true);

// The store was made by writing the whole file through QSettings.
void ReportWholeFileStore(const char *path);
