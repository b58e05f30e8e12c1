// Every client packet handler, through the server's dispatch table, on a real server
// object without sockets: an input is a run of packets, each as u8 sender (low bit:
// which of two joined clients), u8 packet id, u8 body length and the body.
#include <cstddef>
#include <cstdint>
#include <algorithm>

#include "FuzzServer.h"
#include "Network/Protocol.h"

namespace
{

// One server for the whole run, made before inputs are checked for leaks.
Fuzz::CFuzzServer* g_pServer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	Fuzz::SilenceConsole();
	g_pServer = &Fuzz::CFuzzServer::CreateForRun();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	size_t uAt = 0;
	while (uAt + 3 <= size)
	{
		const int32_t iClient = pData[uAt] & 1;
		const uint32_t uId = pData[uAt + 1];
		const size_t uLength = std::min<size_t>(pData[uAt + 2], size - uAt - 3);
		uAt += 3;
		// A new connect request and a quit change who is connected; their own tests cover them.
		if (uId != Vantor3D::PACKET_CONNECT && uId != Vantor3D::PACKET_QUIT)
			g_pServer->Receive(iClient, uId, pData + uAt, uLength);
		uAt += uLength;
	}
	g_pServer->Settle();
	return 0;
}
