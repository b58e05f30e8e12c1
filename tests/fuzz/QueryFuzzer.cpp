// Server-browser query datagrams against a snapshot with players and rules.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FarrowGameProtocolHandler.h"
#include "Network/NetServer.h"
#include "Network/Packet.h"

namespace
{

// Hands the handler the fuzz input as the received datagram. Send reports success for any
// non-empty reply and keeps nothing.
class CDatagram : public Vantor3D::INetSocket
{
public:
	CDatagram(const uint8_t* pData, size_t size) : m_pData(pData), m_uSize(size) {}

	const uint8_t* GetData(size_t& length) override
	{
		length = m_uSize;
		return m_pData;
	}
	bool Send(Vantor3D::Packet* pPacket) override { return pPacket && pPacket->GetLength() > 0; }

private:
	const uint8_t* m_pData;
	size_t m_uSize;
};

// Built on first use and never freed. s_Names is static because each player entry keeps a c_str()
// pointer into it, and those pointers must stay valid after the lambda returns. Forty players
// under a limit of 64, plus two rules, give the replies content.
CFarrowGameProtocolHandler& Handler()
{
	static CFarrowGameProtocolHandler* s_pHandler = [] {
		auto* pHandler = new CFarrowGameProtocolHandler;
		static std::string s_Names[40];
		tQuerySource source;
		source.m_iGameId = 1;
		source.m_szServerName = "fuzz server";
		source.m_szGameMode = "mode";
		source.m_szMapName = "map";
		source.m_uClientCount = 40;
		source.m_uPlayerLimit = 64;
		for (uint32_t i = 0; i < 40; ++i)
		{
			s_Names[i] = "player" + std::to_string(i);
			source.m_Players.push_back({i, s_Names[i].c_str()});
		}
		source.m_Rules.push_back({"weather", "sunny"});
		source.m_Rules.push_back({"version", "1.0"});
		pHandler->Refresh(source);
		return pHandler;
	}();
	return *s_pHandler;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
	CDatagram datagram(pData, size);
	Handler().ReceiveDatagram(&datagram);
	return 0;
}
