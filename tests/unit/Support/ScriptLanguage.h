// Binding behaviour that must be the same in every language, written once: a language
// joins the suite with one tScriptLanguage (its VM and the few scripts the suite runs,
// in its own syntax) and one INSTANTIATE_TEST_SUITE_P in its test folder.
#pragma once

#include <map>
#include <string>

#include "Scripting/ResourceFixture.h"
#include "Support/ScriptTestSupport.h"

namespace TestSupport
{

struct tScriptLanguage
{
	const char* m_szName;
	// The name scripts run under.
	const char* m_szFile;
	VMFactory m_pNewVM;
	// A script passing the value of "{expression}" to capture().
	const char* m_szCapture;
	// An expression that is true when `v`, the value of produce("{kind}"), passes "{check}".
	const char* m_szProducedCheck;
	// For every kind of ProducedKinds(): the check of the value that arrives.
	std::map<std::string, std::string> m_ProducedChecks;

	// Declares OnScriptEvent; one handler (added under the name in lower case) records
	// "<name> <action> <count>" and prevents the "stop" action, recording "prevented
	// <isDefaultPrevented>"; records what triggerEvent returns for "go", 1 and "stop", 2,
	// then "<succeeded> <message>" of a trigger with the number 5 as its source.
	const char* m_szEvents;
	// Two handlers of OnThingHappened: the first throws "handler broke", the second
	// records "thing <value of its argument>".
	const char* m_szThrowingHandler;
	// What the log line of the handler that threw contains.
	const char* m_szHandlerErrorLine;
	// An interval of 100 ms with the argument "x" records "interval x <run>" and clears
	// itself at its third run, recording what clearInterval returned; a timeout of 250 ms
	// records "timeout"; an immediate with "p", "q" records "immediate pq"; a timeout of
	// 0 ms is cleared with clearImmediate and then clearTimeout, both results recorded as
	// one line "<first> <second>".
	const char* m_szTimers;
	// An interval of 0 ms recording "left over".
	const char* m_szLeftOverInterval;
	// A thread recording "started", "first wait over" and "second wait over" around two
	// waits of 500 ms.
	const char* m_szThread;
	// Records "<succeeded> <message>" of a call to fail().
	const char* m_szNativeError;

	// The language attribute of a script in meta.xml, and the file name a resource's
	// script goes in.
	const char* m_szMetaLanguage;
	const char* m_szScriptFile;
	// Exports "twice", a function returning its argument times two.
	const char* m_szExportTwice;
	// The VM's name in the hub.
	const char* m_szVM;
};

class CScriptLanguageTest : public testing::TestWithParam<const tScriptLanguage*>, protected CScriptFixture
{
protected:
	void SetUp() override { SetUpHub(GetParam()->m_pNewVM); }
	void TearDown() override { TearDownHub(HasFailure(), m_pScriptEnvironment); }

	bool Run(const std::string& code) { return CScriptFixture::Run(code, GetParam()->m_szFile); }
	// The value of the expression, or null when the script failed.
	CArgument* Eval(const std::string& expression);
};

// Resources of the language in a resource manager whose hub holds the Lua VM and the
// language's own.
class CScriptLanguageResourceTest : public ResourceTest::CResourceFixture,
								  public testing::WithParamInterface<const tScriptLanguage*>
{
protected:
	void SetUp() override;
	// A resource with one server script of the language.
	void WriteLanguageResource(const std::string& name, const std::string& code, const std::string& extraMeta = "");
};

// For INSTANTIATE_TEST_SUITE_P: the language's name as the test name.
std::string LanguageName(const testing::TestParamInfo<const tScriptLanguage*>& info);

} // namespace TestSupport
