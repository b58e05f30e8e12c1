// The executable's `recv`: every caller in the process (the WebSocket library among them)
// reads through here, and reads on the remote console's sockets are inspected on the way
// (FrameMaskCheck.h says why). Linked into the server executable only.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

#include "FrameMaskCheck.h"

namespace
{

using tRecv = ssize_t (*)(int, void*, size_t, int);

tRecv NextRecv()
{
	static const tRecv s_pNext = reinterpret_cast<tRecv>(dlsym(RTLD_NEXT, "recv"));
	return s_pNext;
}

} // namespace

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags)
{
	tRecv pNext = NextRecv();
	if (!pNext)
	{
		errno = ENOSYS;
		return -1;
	}
	if (FrameMaskCheck::IsRefused(fd))
		return 0;
	ssize_t iRead = pNext(fd, buffer, length, flags);
	if ((flags & MSG_PEEK) || FrameMaskCheck::Inspect(fd, buffer, iRead))
		return iRead;
	return 0;
}
