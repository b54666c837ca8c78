// Opening a document or an address as the desktop's shell would.
#pragma once

namespace platform {

// Records the document (a path) or address (a text beginning with a scheme
// such as "http:") as one line of shell/open.log under the system root, for
// whoever wants to see what an installation opened; with ZELAN_SHELL_OPEN=1
// also hands it to xdg-open. 0, errNotFound for a missing document,
// errInvalid for an empty text or one holding a control character, or the
// error number of writing the record.
int openDocument(const char* target);

}  // namespace platform
