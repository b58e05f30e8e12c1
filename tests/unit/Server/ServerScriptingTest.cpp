#include <gtest/gtest.h>

#include "TorvaneServer.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorScripting.h"
#include "LuaScripting/LuaScripting.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;

TEST(ServerScripting, TheServerHoldsTheLuaVMAndItsEventsInOrder)
{
	Context context;
	VGlobal.m_pContext = &context;
	{
		CTorvaneServer server;
		CScripting* pScripting = server.GetScripting();
		ASSERT_NE(pScripting, nullptr);
		EXPECT_NE(pScripting->GetVM("Lua"), nullptr);
		EXPECT_EQ(pScripting->GetVMAt(0), pScripting->GetVM("Lua"));

		const char* events[] = {"OnPlayerConnect", "OnPlayerJoin", "OnPlayerJoined", "OnPlayerQuit", "OnPlayerChat",
			"OnPlayerCommand", "OnProcess", "OnServerStart"};
		for (const char* name : events)
			EXPECT_NE(server.GetEventHandlers()->GetEventType(name), nullptr) << name;
		EXPECT_TRUE(server.GetEventHandlers()->GetEventType("onprocess")->GetSourceArgument() == -1);
		EXPECT_FALSE(server.GetEventHandlers()->GetEventType("OnProcess")->CanPreventDefault());
		EXPECT_TRUE(server.GetEventHandlers()->GetEventType("OnPlayerChat")->CanPreventDefault());
		EXPECT_TRUE(pScripting->DefineAllClasses());
	}
	VGlobal.m_pContext = nullptr;
}
