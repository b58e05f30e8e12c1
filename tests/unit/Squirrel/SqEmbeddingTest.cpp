// The embedding interface as a host uses it: natives, classes created natively,
// release hooks, strong references, error reports, threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

class SquirrelEmbedding : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pVM = OpenVM(1024);
		ASSERT_NE(m_pVM, nullptr);
		// The static callbacks find the fixture through this pointer via Self. It must be set
		// before any script prints or fails to compile, and a test that replaces it must put it
		// back.
		SetForeignPointer(m_pVM, this);
		SetPrintFunction(m_pVM, Capture, Capture);
		SetCompileErrorFunction(m_pVM, CompileError);
	}
	void TearDown() override { CloseVM(m_pVM); }

	static SquirrelEmbedding* Self(CSqVM* pVM) { return static_cast<SquirrelEmbedding*>(GetForeignPointer(pVM)); }
	static void Capture(CSqVM* pVM, const char* pText, size_t length) { Self(pVM)->m_Output.append(pText, length); }
	static void CompileError(CSqVM* pVM, const char* pDescription, const char* pSource, SqInteger line, SqInteger column)
	{
		Self(pVM)->m_Output += std::string(pSource) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + pDescription;
	}

	// Runs a script with the root table as `this`; false on a compile or runtime error.
	bool RunScript(const std::string& source, bool report = true)
	{
		if (!CompileBuffer(m_pVM, source.data(), source.size(), "script.nut", true))
			return false;
		PushRootTable(m_pVM);
		// The root table is the one parameter, serving as this. Call pops its parameters but
		// leaves the compiled closure, which the Pop removes, so the stack is empty afterwards.
		bool ok = Call(m_pVM, 1, false, report);
		Pop(m_pVM, 1);
		return ok;
	}

	void Register(const char* pName, SqNativeFunction function, SqInteger params, const char* pMask)
	{
		PushRootTable(m_pVM);
		PushString(m_pVM, pName);
		NewClosure(m_pVM, function, 0);
		SetParamsCheck(m_pVM, -1, params, pMask);
		SetNativeClosureName(m_pVM, -1, pName);
		// With the root table, name and closure on the stack, -3 is the root table. NewSlot pops
		// the name and closure, leaving the table for the Pop.
		NewSlot(m_pVM, -3, false);
		Pop(m_pVM, 1);
	}

	std::string LastError()
	{
		PushLastError(m_pVM);
		ToString(m_pVM, -1);
		const char* pText = "";
		size_t length = 0;
		GetString(m_pVM, -1, pText, length);
		std::string text(pText, length);
		// ToString pushed the converted text above the error, so two values are popped.
		Pop(m_pVM, 2);
		return text;
	}

	CSqVM* m_pVM = nullptr;
	std::string m_Output;
};

SqResult NativeAdd(CSqVM* pVM)
{
	SqInteger a = 0, b = 0;
	GetInteger(pVM, 2, a);
	GetInteger(pVM, 3, b);
	PushInteger(pVM, a + b);
	return 1;
}

SqResult NativeFail(CSqVM* pVM)
{
	return ThrowError(pVM, "native refused");
}

TEST_F(SquirrelEmbedding, NativesCheckTheirParametersAndReturnResults)
{
	// The mask ".ii" accepts any this followed by two integers. A count of 1 with no mask makes
	// fail accept only this.
	Register("add", NativeAdd, 3, ".ii");
	Register("fail", NativeFail, 1, nullptr);
	EXPECT_TRUE(RunScript("print(add(2, 3))"));
	EXPECT_EQ(m_Output, "5");
	EXPECT_FALSE(RunScript("add(1)", false));
	EXPECT_EQ(LastError(), "wrong number of parameters");
	EXPECT_FALSE(RunScript("add(1, \"x\")", false));
	// Parameters are numbered with this as 0, so the string passed second is parameter 2.
	EXPECT_EQ(LastError(), "parameter 2 has an invalid type 'string' ; expected: 'integer'");
	EXPECT_TRUE(RunScript("try { fail() } catch (e) { print(\" \" + e) }"));
	EXPECT_EQ(m_Output, "5 native refused");
}

int g_Released = 0;
// Adds the int that the instance's user pointer holds, so g_Released shows which hooks ran: weight
// 1 in one test, 10 in the cycle test.
void ReleaseHook(void* pUser, SqInteger)
{
	g_Released += *static_cast<int*>(pUser);
}

TEST_F(SquirrelEmbedding, NativeClassInstancesRunTheirReleaseHookWithTheLastReference)
{
	static int tag = 0;
	static int weight = 1;
	g_Released = 0;
	PushRootTable(m_pVM);
	PushString(m_pVM, "Thing");
	NewClass(m_pVM, false);
	// The tag lets GetInstanceUserPointer check the instance's class: &tag matches, while &weight
	// does not and the lookup fails.
	SetTypeTag(m_pVM, -1, &tag);
	NewSlot(m_pVM, -3, false);
	// an instance made natively, without its constructor
	PushString(m_pVM, "made");
	PushString(m_pVM, "Thing");
	ASSERT_TRUE(Get(m_pVM, -3));
	ASSERT_TRUE(CreateInstance(m_pVM, -1));
	// Get replaced "Thing" with the class, and CreateInstance pushed the instance above it.
	// Removing the class leaves the root table, "made" and the instance for NewSlot.
	Remove(m_pVM, -2);
	SetInstanceUserPointer(m_pVM, -1, &weight);
	SetReleaseHook(m_pVM, -1, ReleaseHook);
	void* pPointer = nullptr;
	EXPECT_TRUE(GetInstanceUserPointer(m_pVM, -1, pPointer, &tag));
	EXPECT_EQ(pPointer, &weight);
	EXPECT_FALSE(GetInstanceUserPointer(m_pVM, -1, pPointer, &weight));
	NewSlot(m_pVM, -3, false);
	Pop(m_pVM, 1);
	EXPECT_TRUE(RunScript("print(typeof made); local keep = made; made = null; print(\" alive\")"));
	EXPECT_EQ(g_Released, 1);	// released when the script's last reference went
	EXPECT_EQ(m_Output, "instance alive");
}

TEST_F(SquirrelEmbedding, StrongReferencesKeepValuesAliveAcrossCollections)
{
	ASSERT_TRUE(CompileBuffer(m_pVM, "return { v = 42 }", 17, "ref", false));
	PushRootTable(m_pVM);
	ASSERT_TRUE(Call(m_pVM, 1, true, false));
	// Once the closure and result are popped, this reference alone keeps the table alive through
	// CollectGarbage.
	CSqObjectRef ref = GetStackObject(m_pVM, -1);
	Pop(m_pVM, 2);
	CollectGarbage(m_pVM);
	PushObject(m_pVM, ref);
	PushString(m_pVM, "v");
	ASSERT_TRUE(Get(m_pVM, -2));
	SqInteger v = 0;
	EXPECT_TRUE(GetInteger(m_pVM, -1, v));
	EXPECT_EQ(v, 42);
	Pop(m_pVM, 2);
}

SqResult ReportError(CSqVM* pVM)
{
	// The test points the foreign pointer at a string, which this handler reads. Levels count up
	// from 1, innermost first, until GetStackInfo fails.
	std::string& out = *static_cast<std::string*>(GetForeignPointer(pVM));
	const char* pText = "";
	size_t length = 0;
	GetString(pVM, 2, pText, length);
	out += "error " + std::string(pText, length);
	tSqStackInfo info;
	for (SqInteger level = 1; GetStackInfo(pVM, level, info); ++level)
		out += std::string(" / ") + (info.pFunctionName ? info.pFunctionName : "?") + ":" + std::to_string(info.line);
	return 0;
}

TEST_F(SquirrelEmbedding, RuntimeErrorsReachTheHandlerWithTheCallStack)
{
	std::string reports;
	SetForeignPointer(m_pVM, &reports);
	NewClosure(m_pVM, ReportError, 0);
	SetErrorHandler(m_pVM);
	EXPECT_FALSE(RunScript("function inner() {\n  throw \"bad\";\n}\ninner();\n"));
	EXPECT_EQ(reports, "error bad / inner:2 / main:4");
	SetForeignPointer(m_pVM, this);
}

TEST_F(SquirrelEmbedding, CompileErrorsGiveSourceLineAndColumn)
{
	EXPECT_FALSE(RunScript("local a = 1\nlocal b = (2 +;\n"));
	EXPECT_EQ(m_Output, "script.nut:2:15: expression expected");
}

TEST_F(SquirrelEmbedding, CallsPassThisAndArgumentsAndReturnTheResult)
{
	ASSERT_TRUE(RunScript("function scale(f) { return this.k * f; }"));
	PushRootTable(m_pVM);
	PushString(m_pVM, "scale");
	ASSERT_TRUE(Get(m_pVM, -2));
	NewTable(m_pVM);
	PushString(m_pVM, "k");
	PushInteger(m_pVM, 6);
	NewSlot(m_pVM, -3, false);
	PushInteger(m_pVM, 7);
	// The table with k = 6 is this and 7 is the argument. Call replaces both with the result 6 × 7
	// = 42, leaving the root table, scale and the result for the final Pop.
	ASSERT_TRUE(Call(m_pVM, 2, true, false));
	SqInteger result = 0;
	EXPECT_TRUE(GetInteger(m_pVM, -1, result));
	EXPECT_EQ(result, 42);
	Pop(m_pVM, 3);
	EXPECT_EQ(GetTop(m_pVM), 0);
}

TEST_F(SquirrelEmbedding, ThreadsSuspendAndWakeUpFromTheHost)
{
	CSqVM* pThread = NewThread(m_pVM, 256);
	const char* pSource = "local got = suspend(1); return got + 1;";
	ASSERT_TRUE(CompileBuffer(pThread, pSource, strlen(pSource), "thread", false));
	PushRootTable(pThread);
	ASSERT_TRUE(Call(pThread, 1, false, false));
	EXPECT_EQ(GetVMState(pThread), SQ_VMSTATE_SUSPENDED);
	PushInteger(pThread, 41);
	// The pushed 41 becomes suspend's result, so the thread returns 41 + 1 and ends idle.
	ASSERT_TRUE(WakeUp(pThread, true, true, false));
	SqInteger result = 0;
	EXPECT_TRUE(GetInteger(pThread, -1, result));
	EXPECT_EQ(result, 42);
	EXPECT_EQ(GetVMState(pThread), SQ_VMSTATE_IDLE);
	Pop(m_pVM, 1);
}

TEST_F(SquirrelEmbedding, ClosingTheVMFreesCyclesAndRunsHooks)
{
	static int weight = 10;
	g_Released = 0;
	// ring and its next instance point at each other, and t holds itself, so both form cycles.
	// CloseVM must still free them and run ring's hook, which adds weight's 10.
	EXPECT_TRUE(RunScript("class Node { next = null; } ::ring <- Node(); ring.next = Node(); ring.next.next = ring;"
						  "local t = {}; t.self <- t; ::keep <- t;"));
	PushRootTable(m_pVM);
	PushString(m_pVM, "ring");
	ASSERT_TRUE(Get(m_pVM, -2));
	SetInstanceUserPointer(m_pVM, -1, &weight);
	SetReleaseHook(m_pVM, -1, ReleaseHook);
	Pop(m_pVM, 2);
	CloseVM(m_pVM);
	EXPECT_EQ(g_Released, 10);
	m_pVM = OpenVM(1024);	// for TearDown
}

TEST_F(SquirrelEmbedding, HostMisuseIsAnsweredWithFailuresNotCrashes)
{
	EXPECT_FALSE(Call(m_pVM, 5, true, false));
	PushString(m_pVM, "k");
	EXPECT_FALSE(Get(m_pVM, 7));	// no object there
	Pop(m_pVM, 100);
	EXPECT_EQ(GetTop(m_pVM), 0);
	EXPECT_EQ(GetType(m_pVM, 3), SQOT_NULL);
	SqInteger ignored = 0;
	EXPECT_FALSE(GetInteger(m_pVM, -1, ignored));
	// the stack has a limit; pushes beyond it fail quietly
	for (int i = 0; i < (1 << 21) + 16; ++i)
		PushInteger(m_pVM, i);
	// 2^21 + 16 pushes leave at most 2^21 values. SetTop(0) then empties the stack and a script
	// still runs.
	EXPECT_LE(GetTop(m_pVM), SqInteger(1) << 21);
	SetTop(m_pVM, 0);
	EXPECT_TRUE(RunScript("print(\"still fine\")"));
	EXPECT_EQ(m_Output, "still fine");
}

} // namespace
