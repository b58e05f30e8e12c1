/*
 * Runs Squirrel scripts through the standard libraries, with a fresh VM for each test, and
 * compares what they print. The fixture sends both print callbacks into the global g_Output and
 * registers the libraries. RunScript compiles a source, calls it with the root table, restores the
 * stack and returns the captured text followed by any error that escaped. The TRY macro makes a
 * script catch and print its own error, so one expected string covers results and messages in
 * order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

// Shared because the callback is a plain function with no context pointer; it is cleared before
// every run.
std::string g_Output;

// Installed for both normal and error printing, so both streams land in one string in call order.
void Capture(CSqVM*, const char* pText, size_t length)
{
	g_Output.append(pText, length);
}

class CStdLibraryTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_pVM = OpenVM(1024);
		ASSERT_NE(m_pVM, nullptr);
		SetPrintFunction(m_pVM, Capture, Capture);
		ASSERT_TRUE(RegisterStandardLibraries(m_pVM));
		// Cleared after registration so nothing written while the libraries load shows up in the
		// first result.
		g_Output.clear();
	}
	void TearDown() override
	{
		if (m_pVM)
			CloseVM(m_pVM);
	}

public:
	// Runs `source` and returns what it printed, then the error when one escaped.
	std::string RunScript(const std::string& source)
	{
		g_Output.clear();
		// The saved top lets every path drop the closure, the root table and the error value, so
		// repeated runs do not grow the stack.
		SqInteger top = GetTop(m_pVM);
		if (!CompileBuffer(m_pVM, source.data(), source.size(), "test", false))
			return "compile error";
		PushRootTable(m_pVM);
		bool bDone = Call(m_pVM, 1, false, false);
		SetTop(m_pVM, top);
		if (!bDone)
		{
			PushLastError(m_pVM);
			const char* pText;
			size_t length;
			// An error value that is not a string is reported as ?.
			std::string error = GetString(m_pVM, -1, pText, length) ? std::string(pText, length) : "?";
			SetTop(m_pVM, top);
			// Output printed before the failure is kept ahead of the message.
			return g_Output + "error: " + error;
		}
		return g_Output;
	}

protected:
	CSqVM* m_pVM = nullptr;
};

struct tScriptCase
{
	const char* m_szScript;
	const char* m_szExpected;
};

void RunCases(CStdLibraryTest& test, std::initializer_list<tScriptCase> cases)
{
	for (const tScriptCase& c : cases)
		EXPECT_EQ(test.RunScript(c.m_szScript), c.m_szExpected) << c.m_szScript;
}

// Runs a script that catches its own errors and prints them.
#define TRY(expr) "try { print(" expr "); } catch (e) { print(\"E:\" + e); }"

// Blob cells hold bytes, so storing 0x1ff reads back 255, and the two resize calls print 4 then 2
// as "42". writen packs 'f', 'i', 's' and 'd' as 4, 4, 2 and 8 bytes, 18 in all, and 70000 written
// as 's' reads back 4464, which is 70000 minus 65536; 'b' reads -1 back as 255 while 'c' keeps it
// signed.
TEST_F(CStdLibraryTest, BlobsReadWriteAndIndexBytes)
{
	// seek returns 0 on success and -1 when the target lies outside the blob, keeping the old
	// position: in 4 bytes, end-1 is 3 and current-2 is 1. swap2 on bytes 1..5 swaps pairs and
	// leaves the odd last byte (21435); swap4 then reverses the first four (34125). readblob(10)
	// with 4 bytes left returns those 4, and the next read fails.
	RunCases(*this, {
		{"local b = blob(4); b[0] = 0x1ff; print(b[0] + \" \" + b.len() + \" \" + typeof b + \" \" + type(b));",
			"255 4 blob instance"},
		{"local b = blob(2); " TRY("b[2]"), "E:index out of range"},
		{"local b = blob(2); " TRY("b[-1]"), "E:index out of range"},
		{TRY("blob(-1)"), "E:cannot create blob with negative size"},
		{"local b = blob(4); b.resize(10); print(b.len()); b.resize(2); print(b.len());", "42"},
		{"local b = blob(); b.writen(1.5, 'f'); b.writen(-2, 'i'); b.writen(70000, 's'); b.writen(2.5, 'd');"
		 "print(b.len() + \" \" + b.tell() + \" \" + b.eos() + \"|\"); b.seek(0);"
		 "print(b.readn('f') + \" \" + b.readn('i') + \" \" + b.readn('s') + \" \" + b.readn('d') + \" \" + b.eos());",
			"18 18 1|1.5 -2 4464 2.5 1"},
		{"local b = blob(); b.writen(300, 'w'); b.writen(-1, 'b'); b.writen(-1, 'c'); b.writen(1 << 40, 'l'); b.seek(0);"
		 "print(b.readn('w') + \" \" + b.readn('b') + \" \" + b.readn('c') + \" \" + b.readn('l'));",
			"300 255 -1 1099511627776"},
		{"local b = blob(2); " TRY("b.readn('i')"), "E:io error"},
		{"local b = blob(2); " TRY("b.readn('z')"), "E:invalid format"},
		{"local b = blob(2); " TRY("b.writen(1, 'z')"), "E:invalid format"},
		{"local b = blob(4); print(b.seek(5) + \" \" + b.tell() + \" \" + b.seek(-1, 'e') + \" \" + b.tell()"
		 " + \" \" + b.seek(-2, 'c') + \" \" + b.tell() + \" \" + b.seek(-1));",
			"-1 0 0 3 0 1 -1"},
		{"local b = blob(4); " TRY("b.seek(0, 'x')"), "E:invalid origin"},
		{"local b = blob(3); b[1] = 7; foreach (i, v in b) print(i + \"=\" + v + \" \");", "0=0 1=7 2=0 "},
		{"local b = blob(1); local c = clone b; c[0] = 9; print(b[0] + \" \" + c[0] + \" \" + typeof c);", "0 9 blob"},
		{"local b = blob(5); for (local i = 0; i < 5; i++) b[i] = i + 1; b.swap2(); foreach (v in b) print(v);"
		 "b.swap4(); foreach (v in b) print(v);",
			"21435" "34125"},
		{"local b = blob(4); b[0] = 65; b[3] = 66; local c = b.readblob(10); print(c.len() + \" \" + c[3]);"
		 TRY("b.readblob(1)"),
			"4 66E:no data left to read"},
		{"local a = blob(2); a[0] = 1; a[1] = 2; local b = blob(); print(b.writeblob(a) + \" \" + b.len() + \" \" + b[1]);",
			"2 2 2"},
		{"local b = blob(1); " TRY("b.nothing"), "E:the index 'nothing' does not exist"},
		{"print((blob(1) instanceof stream) + \" \" + (blob(1) instanceof blob));", "true true"},
	});
}

// Stream methods check the type tag, so a regexp, an instance whose constructor never ran, or a
// bare stream is refused. A size of 1 << 40 reports out of memory, and a subclass that calls the
// base constructor gets a working three-byte blob: 0+1 three times gives 3.
TEST_F(CStdLibraryTest, StreamMethodsRefuseObjectsWithoutAStream)
{
	RunCases(*this, {
		{TRY("blob.len.call(regexp(\"a\"))"), "E:invalid type tag"},
		{TRY("blob.instance().len()"), "E:invalid type tag"},
		{TRY("regexp.instance().search(\"a\")"), "E:invalid type tag"},
		{TRY("stream().tell()"), "E:invalid type tag"},
		{TRY("blob(1 << 40)"), "E:out of memory"},
		{TRY("blob(1).resize(1 << 40)"), "E:out of memory"},
		{"class B extends blob { constructor() { base.constructor(3); } function sum() { local s = 0; foreach (v in this) s += v + 1; return s; } }"
		 "print(B().sum() + typeof B());",
			"3blob"},
	});
}

// casti2f and castf2i reinterpret 32 bits, and the mask keeps the low 32 of the integer result.
// swap2 turns 0x0102 into 0x0201, 513; swap4 turns 0x01020304 into 0x04030201, 67305985; swapfloat
// undoes the byte-reversed pattern of 1.5.
TEST_F(CStdLibraryTest, BlobGlobalsReinterpretAndSwapBits)
{
	RunCases(*this, {
		{"print(casti2f(0x3fc00000));", "1.5"},
		{"print(castf2i(1.5) & 0xFFFFFFFF);", "1069547520"},
		{"print(swap2(0x0102));", "513"},
		{"print(swap4(0x01020304));", "67305985"},
		{"print(castf2i(swapfloat(casti2f(0x0000c03f))) & 0xFFFFFFFF);", "1069547520"},
	});
}

TEST_F(CStdLibraryTest, HostCreatesAndReadsBlobs)
{
	// CreateBlob pushes a new blob and returns its writable bytes; GetBlob reads back the pointer
	// and size of the value at -1.
	void* pData = CreateBlob(m_pVM, 3);
	ASSERT_NE(pData, nullptr);
	memcpy(pData, "abc", 3);
	void* pRead = nullptr;
	SqInteger size = 0;
	ASSERT_TRUE(GetBlob(m_pVM, -1, pRead, size));
	EXPECT_EQ(size, 3);
	EXPECT_EQ(memcmp(pRead, "abc", 3), 0);
	PushRootTable(m_pVM);
	PushString(m_pVM, "hostBlob");
	// The pushed copy of the blob is the value and "hostBlob" the key, which leaves the root table
	// at -3 as the slot's owner.
	Push(m_pVM, -3);
	ASSERT_TRUE(NewSlot(m_pVM, -3, false));
	Pop(m_pVM, 2);
	// typeof gives blob, len gives 3 and byte 2 is 'c', 99, so the script prints blob399.
	EXPECT_EQ(RunScript("print(typeof hostBlob + hostBlob.len() + hostBlob[2]);"), "blob399");

	PushInteger(m_pVM, 5);
	// GetBlob refuses a value that is not a blob, and a negative size makes CreateBlob return
	// null.
	EXPECT_FALSE(GetBlob(m_pVM, -1, pRead, size));
	Pop(m_pVM, 1);
	EXPECT_EQ(CreateBlob(m_pVM, -1), nullptr);
}

TEST_F(CStdLibraryTest, MathFunctionsReturnFloatsExceptAbs)
{
	// floor, ceil and sqrt return floats even for integer input, while abs keeps integers
	// integral. abs(-5000000000) prints 705032704, which is 5000000000 minus 2^32. Seeding srand
	// with the same value repeats rand's result.
	RunCases(*this, {
		{"print(floor(2.7) + \" \" + typeof floor(5) + \" \" + ceil(-2.1) + \" \" + sqrt(2));", "2 float -2 1.41421"},
		{"print(abs(-5.5) + \" \" + typeof abs(-5) + \" \" + abs(-5000000000) + \" \" + fabs(-2.25));", "5 integer 705032704 2.25"},
		{"print(pow(2, 10) + \" \" + atan2(1, 1) * 4 + \" \" + PI + \" \" + log10(1000) + \" \" + exp(0));", "1024 3.14159 3.14159 3 1"},
		{"print(RAND_MAX); srand(3); local a = rand(); srand(3); print(\" \" + (a == rand()));", "2147483647 true"},
		{TRY("sqrt(\"x\")"), "E:parameter 1 has an invalid type 'string' ; expected: 'integer|float'"},
	});
}

TEST_F(CStdLibraryTest, StringLibraryFormatsSplitsAndEscapes)
{
	// split keeps the empty third piece but drops the trailing one, giving 4 pieces; with the flag
	// true, the space, comma and semicolon set leaves 3.
	RunCases(*this, {
		{"print(format(\"%s has %d points (%.1f%%)\", \"alice\", 17, 85.0));", "alice has 17 points (85.0%)"},
		{"print(format(\"%x|%u|%5.2f|%c\", -1, -1, PI, 65));", "ffffffffffffffff|18446744073709551615| 3.14|A"},
		{TRY("format(\"%s\", 5)"), "E:string expected for the specified format"},
		{TRY("format(\"%d %d\", 1)"), "E:not enough parameters for the given format string"},
		{TRY("format(\"%d\", [])"), "E:integer expected for the specified format"},
		{"printf(\"%d-%s\", 4, \"x\");", "4-x"},
		{"local p = split(\"a,b,,c,\", \",\"); print(p.len() + \":\" + p[2] + \":\" + p[3]);", "4::c"},
		{"print(split(\"a, b;;c\", \" ,;\", true).len());", "3"},
		{TRY("split(\"a\", \"\")"), "E:empty separators string"},
		{"print(\"[\" + strip(\" \\t a b \\n\") + \"][\" + lstrip(\"  x \") + \"][\" + rstrip(\" x  \") + \"]\");", "[a b][x ][ x]"},
		{"print(escape(\"a\\\"b\\n\"));", "a\\\"b\\x0a"},
		{"print(startswith(\"hello\", \"he\") + \" \" + endswith(\"hello\", \"lo\") + \" \" + startswith(\"he\", \"hello\"));",
			"true true false"},
	});
}

TEST_F(CStdLibraryTest, RegexpClassSearchesMatchesAndCaptures)
{
	// search returns a table with begin and end, or null when nothing matches, empty subjects
	// included; capture lists the whole match first and reports a group that took no part as 0-0.
	RunCases(*this, {
		{"local r = regexp(\".*b\"); local m = r.search(\"abab\"); print(m.begin + \"..\" + m.end + \" \" + typeof r);",
			"0..2 regexp"},
		{"local r = regexp(\"o\"); local m = r.search(\"foo\", 2); print(m.begin + \" \" + r.search(\"\") + \" \" + r.search(\"x\"));",
			"2 null null"},
		{"local r = regexp(@\"\\d+\"); print(r.match(\"123\") + \" \" + r.match(\"12a\"));", "true false"},
		{"local r = regexp(@\"(\\w+)@(\\w+)|(x)\"); local c = r.capture(\"to: ann@host\");"
		 "foreach (g in c) print(g.begin + \"-\" + g.end + \" \"); print(r.subexpcount());",
			"4-12 4-7 8-12 0-0 4"},
		{TRY("regexp(\"(ab\")"), "E:expected paren"},
		{TRY("regexp(\"[]\")"), "E:empty class"},
		{"local r = regexp(\"a\"); local c = clone r; print(c.match(\"a\"));", "true"},
	});
}

TEST_F(CStdLibraryTest, SystemDateAndTime)
{
	// With 'u', date breaks time 0 down in UTC: months count from 0, and the epoch is weekday 4
	// and year day 0. A missing environment variable gives null.
	RunCases(*this, {
		{"local d = date(0, 'u'); print(d.year + \" \" + d.month + \" \" + d.day + \" \" + d.hour + \" \" + d.wday + \" \" + d.yday);",
			"1970 0 1 0 4 0"},
		{"print((time() > 1600000000) + \" \" + typeof clock() + \" \" + typeof getenv(\"PATH\") + \" \" + getenv(\"NO_SUCH_VARIABLE_X\"));",
			"true float string null"},
		{TRY("remove(\"/nonexistent/dir/file\")"), "E:remove() failed"},
		{TRY("rename(\"/nonexistent/a\", \"/nonexistent/b\")"), "E:rename() failed"},
	});
}

TEST_F(CStdLibraryTest, FilesWriteReadAndLoadScripts)
{
	// The directory name carries the test seed and process id so concurrent runs keep separate
	// files.
	std::filesystem::path directory = std::filesystem::temp_directory_path()
		/ ("sqlib-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(getpid()));
	std::filesystem::create_directories(directory);
	const std::string path = (directory / "data.bin").string();
	const std::string script = (directory / "script.nut").string();
	const std::string copy = (directory / "copy.nut").string();

	// An 'i' and an 'f' write 8 bytes, and reading a third value past the end raises io error.
	EXPECT_EQ(RunScript("local f = file(\"" + path + "\", \"wb\"); f.writen(42, 'i'); f.writen(1.5, 'f'); print(f.len());"
		"f.close(); f = file(\"" + path + "\", \"rb\"); print(\" \" + f.readn('i') + \" \" + f.readn('f') + \" \" + typeof f);"
		"try { f.readn('i'); } catch (e) { print(\" \" + e); } f.close();"),
		"8 42 1.5 file io error");
	// After close, methods on the file fail with invalid type tag.
	EXPECT_EQ(RunScript("local f = file(\"" + path + "\", \"rb\"); f.close(); try { f.len(); } catch (e) { print(e); }"),
		"invalid type tag");
	EXPECT_EQ(RunScript("try { file(\"" + (directory / "missing" / "x").string() + "\", \"rb\"); } catch (e) { print(e); }"),
		"cannot open file");
	EXPECT_EQ(RunScript("print(typeof stdout + typeof stdin + typeof stderr + (stdout instanceof stream));"), "filefilefiletrue");

	FILE* pFile = fopen(script.c_str(), "wb");
	ASSERT_NE(pFile, nullptr);
	fputs("\xEF\xBB\xBFreturn 40 + 2;", pFile);
	fclose(pFile);
	EXPECT_EQ(RunScript("print(loadfile(\"" + script + "\")() + \" \" + dofile(\"" + script + "\"));"), "42 42");
	// A closure saved with writeclosuretofile loads back through dofile and returns the same 42.
	EXPECT_EQ(RunScript("writeclosuretofile(\"" + copy + "\", loadfile(\"" + script + "\")); print(dofile(\"" + copy + "\"));"),
		"42");
	EXPECT_EQ(RunScript("try { loadfile(\"" + (directory / "none.nut").string() + "\"); } catch (e) { print(e); }"),
		"cannot open the file");
	std::filesystem::remove_all(directory);
}

}
