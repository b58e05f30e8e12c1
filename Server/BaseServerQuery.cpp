#include "BaseServer.h"

using namespace Vantor3D;

// The snapshot the query handler answers from, rewritten every frame. The source is
// kept across frames so that filling it does not allocate once its lists have grown.
void CBaseServer::RefreshQuerySnapshot()
{
	tQuerySource& source = m_QuerySource;
	source.m_iGameId = m_iGameId;
	source.m_bPassworded = m_Password.IsSet();
	source.m_szServerName = m_szServerName;
	source.m_szGameMode = m_szGameMode;
	source.m_szMapName = GetMapName();
	source.m_uClientCount = static_cast<uint32_t>(m_uClientCount);
	source.m_uPlayerLimit = static_cast<uint32_t>(m_iMaxPlayers);
	source.m_Players.clear();
	CNetMachines& machines = GetMachines();
	for (int32_t i = 0; i < CNetMachine::CONSOLE_INDEX; ++i)
	{
		if (CNetMachine* pMachine = machines.GetMachine(i))
			source.m_Players.push_back(tQueryPlayer{static_cast<uint32_t>(i), pMachine->GetName()});
	}
	source.m_Rules.clear();
	for (const CRules::tRule& rule : m_Rules.GetRules())
		source.m_Rules.push_back(tQueryRule{rule.m_Name.c_str(), rule.m_Value.c_str()});
	m_QueryHandler.Refresh(source);
}
