// Text from the network inside log and console lines.
#pragma once

#include <string>
#include <string_view>

namespace Vantor3D
{

// Control characters (below 0x20 except tab, and DEL) become '?', so that a line feed
// in a chat line cannot forge a log line and ESC cannot drive the operator's terminal.
// Every place that puts client text into a log or console line passes it through here.
std::string LogSafe(std::string_view text);

// The same in place for a whole message. The server's own messages may span lines, so
// line feeds are kept when asked; every printed, written and forwarded message passes
// here that way, which also covers what scripts log.
void ReplaceControlCharacters(char* text, bool bKeepLineFeeds);

} // namespace Vantor3D
