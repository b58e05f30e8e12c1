// One participant of the session: a connected client, or the server console.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/VantorBase.h"

namespace Vantor3D
{

class CNetMachine : public CBaseObject
{
public:
	static constexpr int CONSOLE_INDEX = 255;

	CNetMachine() = default;

	const char* GetName() const { return m_Name.c_str(); }
	void SetName(const char* name) { m_Name = name ? name : ""; }

	std::string m_GameName;
	int32_t m_iGame = -1;
	int32_t m_iIndex = -1;
	std::string m_Name;
	void* m_pPeer = nullptr;
	bool m_bJoined = false;
	bool m_bAdministrator = false;
	bool m_bConsole = false;
	bool m_bReady = true;
};

} // namespace Vantor3D
