/*
 * Watches the bytes arriving on chosen descriptors and flags a client that sends a WebSocket frame
 * without the mask bit. Each descriptor gets a tStream that first collects the lowercased HTTP
 * request head up to the blank line. Only a websocket upgrade moves the stream on to reading frame
 * headers and skipping their payloads. Inspect runs received bytes through Follow and returns
 * false once an unmasked frame appears, and IsRefused reports that state later. Both act only on
 * the thread that last called Watch, and anywhere else they treat every descriptor as unflagged.
 */
#include "FrameMaskCheck.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>
#include <thread>
#include <unordered_map>

#include "Engine/VantorContext.h"

using namespace Vantor3D;

namespace FrameMaskCheck
{

namespace
{

// An HTTP request head longer than this is no upgrade the library would take.
constexpr size_t MAX_REQUEST_HEAD = 16 * 1024;

// One descriptor's parse state. m_rgHeader fits the largest header: 2 fixed bytes, 8 bytes of
// extended length and a 4-byte mask key.
struct tStream
{
	enum ePhase
	{
		PHASE_REQUEST,
		PHASE_FRAME_HEADER,
		PHASE_PAYLOAD,
		PHASE_REFUSED,
		PHASE_IGNORED,
	};

	ePhase m_ePhase = PHASE_REQUEST;
	std::string m_Head;
	uint8_t m_rgHeader[14] = {};
	size_t m_uHeaderHave = 0;
	// 2 until the second header byte is seen, then the full length from HeaderLength.
	size_t m_uHeaderNeed = 2;
	uint64_t m_uPayloadLeft = 0;
};

// Touched only on the watching thread; the count lets every other read skip the lookup.
std::unordered_map<int, tStream> g_Streams;
// Mirrors the map's size, so other threads can skip the lookup without touching the map.
std::atomic<size_t> g_uWatched{0};
std::thread::id g_WatchingThread;

bool IsWatchingThread()
{
	return g_uWatched.load(std::memory_order_relaxed) != 0 && std::this_thread::get_id() == g_WatchingThread;
}

// The request head is complete: frames follow only after a WebSocket upgrade request.
void EndRequest(tStream& stream)
{
	// The head was lowercased as it was read, so this matches any case, with or without a space
	// after the colon.
	const bool bUpgrade = stream.m_Head.find("\r\nupgrade: websocket") != std::string::npos
		|| stream.m_Head.find("\r\nupgrade:websocket") != std::string::npos;
	stream.m_Head.clear();
	if (bUpgrade)
	{
		stream.m_ePhase = tStream::PHASE_FRAME_HEADER;
		stream.m_uHeaderHave = 0;
		stream.m_uHeaderNeed = 2;
	}
}

// Length of the frame header once its first two bytes are known.
size_t HeaderLength(uint8_t ucSecond)
{
	const uint8_t ucLength = ucSecond & 0x7F;
	// The 4 mask bytes always count, because an unmasked frame is refused first. Example: 0xFE
	// (masked, length 126) gives 2 + 2 + 4 = 8.
	return 2 + (ucLength == 126 ? 2 : ucLength == 127 ? 8 : 0) + 4;
}

void EndHeader(tStream& stream)
{
	const uint8_t ucLength = stream.m_rgHeader[1] & 0x7F;
	uint64_t uPayload = ucLength;
	if (ucLength >= 126)
	{
		const size_t uBytes = ucLength == 126 ? 2 : 8;
		uPayload = 0;
		for (size_t i = 0; i < uBytes; ++i)
			uPayload = (uPayload << 8) | stream.m_rgHeader[2 + i];
	}
	stream.m_uPayloadLeft = uPayload;
	stream.m_uHeaderHave = 0;
	stream.m_uHeaderNeed = 2;
	// An empty payload goes straight on to the next header.
	stream.m_ePhase = uPayload ? tStream::PHASE_PAYLOAD : tStream::PHASE_FRAME_HEADER;
}

// Follows the stream through `length` bytes; false at an unmasked frame.
bool Follow(tStream& stream, const uint8_t* pBytes, size_t length)
{
	size_t uAt = 0;
	while (uAt < length)
	{
		switch (stream.m_ePhase)
		{
		case tStream::PHASE_REQUEST:
		{
			const char c = static_cast<char>(std::tolower(pBytes[uAt++]));
			stream.m_Head.push_back(c);
			// A head past the limit stops the check, and every later byte passes.
			if (stream.m_Head.size() > MAX_REQUEST_HEAD)
			{
				stream.m_ePhase = tStream::PHASE_IGNORED;
				stream.m_Head.clear();
				return true;
			}
			if (stream.m_Head.size() >= 4 && stream.m_Head.compare(stream.m_Head.size() - 4, 4, "\r\n\r\n") == 0)
				EndRequest(stream);
			break;
		}
		case tStream::PHASE_FRAME_HEADER:
			stream.m_rgHeader[stream.m_uHeaderHave++] = pBytes[uAt++];
			if (stream.m_uHeaderHave == 2)
			{
				// Refusal sticks, so later calls keep returning false.
				if (!(stream.m_rgHeader[1] & 0x80))
				{
					stream.m_ePhase = tStream::PHASE_REFUSED;
					return false;
				}
				stream.m_uHeaderNeed = HeaderLength(stream.m_rgHeader[1]);
			}
			if (stream.m_uHeaderHave == stream.m_uHeaderNeed)
				EndHeader(stream);
			break;
		case tStream::PHASE_PAYLOAD:
		{
			const uint64_t uSkip = std::min<uint64_t>(stream.m_uPayloadLeft, length - uAt);
			uAt += static_cast<size_t>(uSkip);
			stream.m_uPayloadLeft -= uSkip;
			if (stream.m_uPayloadLeft == 0)
				stream.m_ePhase = tStream::PHASE_FRAME_HEADER;
			break;
		}
		case tStream::PHASE_REFUSED:
			return false;
		case tStream::PHASE_IGNORED:
			return true;
		}
	}
	return true;
}

} // namespace

void Watch(int fd)
{
	if (fd < 0)
		return;
	g_WatchingThread = std::this_thread::get_id();
	// Watching a descriptor again restarts it at the request head.
	g_Streams[fd] = tStream();
	g_uWatched.store(g_Streams.size(), std::memory_order_relaxed);
}

void Forget(int fd)
{
	if (g_Streams.erase(fd))
		g_uWatched.store(g_Streams.size(), std::memory_order_relaxed);
}

bool Inspect(int fd, const void* data, ssize_t length)
{
	if (!IsWatchingThread() || length <= 0)
		return true;
	auto it = g_Streams.find(fd);
	if (it == g_Streams.end())
		return true;
	// Warns only on the first refusal, not on each later call.
	const bool bWasRefused = it->second.m_ePhase == tStream::PHASE_REFUSED;
	if (Follow(it->second, static_cast<const uint8_t*>(data), static_cast<size_t>(length)))
		return true;
	if (!bWasRefused)
		Context::LogWarn("Remote console: a client sent an unmasked frame; its connection is closed.");
	return false;
}

bool IsRefused(int fd)
{
	if (!IsWatchingThread())
		return false;
	auto it = g_Streams.find(fd);
	return it != g_Streams.end() && it->second.m_ePhase == tStream::PHASE_REFUSED;
}

} // namespace FrameMaskCheck
