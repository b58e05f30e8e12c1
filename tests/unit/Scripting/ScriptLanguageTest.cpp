// Behaviour of the bindings that is the same in every language: events and their
// prevention, timers and threads, the values natives return, native errors.
#include "Support/ScriptLanguage.h"

namespace TestSupport
{

namespace
{

using tLines = std::vector<std::string>;

std::string Substitute(std::string text, const std::string& token, const std::string& value)
{
	for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
		text.replace(at, token.size(), value);
	return text;
}

} // namespace

std::string LanguageName(const testing::TestParamInfo<const tScriptLanguage*>& info)
{
	return info.param->m_szName;
}

CArgument* CScriptLanguageTest::Eval(const std::string& expression)
{
	m_State.m_Captured.clear();
	if (!Run(Substitute(GetParam()->m_szCapture, "{expression}", expression)) || m_State.m_Captured.empty())
		return nullptr;
	return m_State.m_Captured[0];
}

TEST_P(CScriptLanguageTest, HandlersReceiveTheEventAndCanPreventItsDefault)
{
	ASSERT_TRUE(Run(GetParam()->m_szEvents));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"OnScriptEvent go 1", "false", "OnScriptEvent stop 2", "prevented true", "true",
		"false Expected Instance for argument 2"}));
	EXPECT_TRUE(m_Log.m_Lines.empty()) << m_Log.m_Lines.front();

	// Native code triggers an engine event into the script; a handler that throws is
	// logged and the next one still runs.
	EventHandlers::CEventType* pType = m_pEvents->CreateEventType("OnThingHappened", "a thing happened", 1, false);
	ASSERT_TRUE(Run(GetParam()->m_szThrowingHandler));
	m_State.m_Recorded.clear();
	CArguments arguments;
	arguments.AddObject(m_State.m_pShared);
	EXPECT_TRUE(pType->Trigger(arguments));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"thing 9"}));
	EXPECT_EQ(m_Log.Count(GetParam()->m_szHandlerErrorLine, LOGTYPE_ERROR), 1u);
}

TEST_P(CScriptLanguageTest, TimersFireAsFramesAdvanceAndClearsCancelThem)
{
	ASSERT_TRUE(Run(GetParam()->m_szTimers));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"true false"}));
	EXPECT_EQ(Frames(1, 0.1), (tLines{"interval x 1", "immediate pq"}));
	EXPECT_EQ(Frames(2, 0.1), (tLines{"interval x 2", "interval x 3", "true", "timeout"}));
	EXPECT_EQ(Frames(5, 0.1), tLines{});
	EXPECT_EQ(m_pTimers->GetTimerCount(), 0u);

	// The timers of a resource go with it.
	ASSERT_TRUE(Run(GetParam()->m_szLeftOverInterval));
	m_pTimers->RemoveTimers(ResourceA());
	EXPECT_EQ(Frames(1, 0.1), tLines{});
	EXPECT_TRUE(m_Log.m_Lines.empty()) << m_Log.m_Lines.front();
}

TEST_P(CScriptLanguageTest, ThreadWaitResumesOnceEachWaitHasElapsed)
{
	ASSERT_TRUE(Run(GetParam()->m_szThread));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"started"}));
	EXPECT_EQ(Frames(2, 0.2), tLines{});
	EXPECT_EQ(Frames(1, 0.2), (tLines{"first wait over"}));
	// The second wait's timer lands in a higher slot and so already counts the frame
	// that created it.
	EXPECT_EQ(Frames(1, 0.2), tLines{});
	EXPECT_EQ(Frames(1, 0.2), (tLines{"second wait over"}));
	EXPECT_EQ(m_pTimers->GetTimerCount(), 0u);
	EXPECT_TRUE(m_Log.m_Lines.empty()) << m_Log.m_Lines.front();
}

TEST_P(CScriptLanguageTest, NativeResultsOfEveryKindReachTheScript)
{
	const tScriptLanguage& language = *GetParam();
	for (const std::string& kind : ProducedKinds())
	{
		SCOPED_TRACE(kind);
		auto check = language.m_ProducedChecks.find(kind);
		ASSERT_NE(check, language.m_ProducedChecks.end());
		std::string expression = Substitute(Substitute(language.m_szProducedCheck, "{kind}", kind), "{check}", check->second);
		CArgument* pResult = Eval(expression);
		EXPECT_TRUE(pResult && pResult->IsBoolean() && pResult->ToBoolean());
	}
}

TEST_P(CScriptLanguageTest, NativeErrorsBecomeScriptErrorsWithTheNativesMessage)
{
	ASSERT_TRUE(Run(GetParam()->m_szNativeError));
	EXPECT_EQ(m_State.m_Recorded, (tLines{"false failed on purpose"}));
	EXPECT_TRUE(m_Log.m_Lines.empty()) << m_Log.m_Lines.front();
}

} // namespace TestSupport
