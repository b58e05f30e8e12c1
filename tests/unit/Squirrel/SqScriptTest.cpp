// Scripts run through the library, compared with the output the language gives.
#include <gtest/gtest.h>

#include <string>

#include "Squirrel/SqApi.h"

using namespace Squirrel;

namespace
{

// Collects what each script prints. RunScript clears it first, so no case sees an earlier case's
// output.
std::string g_Output;

void Capture(CSqVM*, const char* pText, size_t length)
{
	g_Output.append(pText, length);
}

// Runs `source`; returns what it printed, followed by "!" and the error when one escaped.
std::string RunScript(const std::string& source)
{
	g_Output.clear();
	CSqVM* pVM = OpenVM(1024);
	SetPrintFunction(pVM, Capture, Capture);
	// A compile failure yields "compile: " plus the message, and nothing runs. A runtime error
	// goes through ToString, since the thrown value need not be a string.
	if (!CompileBuffer(pVM, source.data(), source.size(), "test", false))
	{
		PushLastError(pVM);
		const char* pText = "";
		size_t length = 0;
		GetString(pVM, -1, pText, length);
		g_Output += "compile: " + std::string(pText, length);
		CloseVM(pVM);
		return g_Output;
	}
	PushRootTable(pVM);
	if (!Call(pVM, 1, false, false))
	{
		PushLastError(pVM);
		ToString(pVM, -1);
		const char* pText = "";
		size_t length = 0;
		GetString(pVM, -1, pText, length);
		g_Output += "!" + std::string(pText, length);
	}
	CloseVM(pVM);
	return g_Output;
}

struct tCase
{
	const char* pSource;
	const char* pExpected;
};

class SquirrelScript : public ::testing::TestWithParam<tCase>
{
};

TEST_P(SquirrelScript, PrintsWhatTheLanguageDefines)
{
	EXPECT_EQ(RunScript(GetParam().pSource), GetParam().pExpected) << GetParam().pSource;
}

// Integers are 64-bit and wrap, so max + 1 is the minimum, max × 2 is -2, and 1 << 64 gives 1.
// Division truncates toward zero, and % keeps the dividend's sign. Floats are single precision, so
// 16777217 equals 16777216.0, and they print with six significant digits. Character constants are
// signed bytes, so '\xff' is -1. 017 is octal 15 and 08 reads as 8, summing to 23. "z" <=> "a" is
// 'z' - 'a', which is 25.
const tCase NUMBER_CASES[] = {
	{"print(1.0/3)", "0.333333"},
	{"print(1e6 + \" \" + 100000.0 + \" \" + 1.5e20)", "1e+06 100000 1.5e+20"},
	{"print(0.1 + 0.2)", "0.3"},
	{"print(-0.0)", "-0"},
	{"print(16777217 == 16777216.0)", "true"},
	{"print(9223372036854775807 + 1)", "-9223372036854775808"},
	{"print(-7 / 2 + \" \" + -7 % 2 + \" \" + 7 % -2)", "-3 -1 1"},
	{"print(1 / 0)", "!division by zero"},
	{"print(0x7FFFFFFFFFFFFFFF * 2)", "-2"},
	{"print(1 << 64)", "1"},
	{"print(-1 >>> 60)", "15"},
	{"print('a' + \" \" + '\\xff')", "97 -1"},
	{"print(017 + 08)", "23"},
	{"print(\"1\" == 1)", "false"},
	{"print(1 < \"a\")", "!comparison between '1' and 'a'"},
	{"print(null < 0)", "true"},
	{"print(\"z\" <=> \"a\")", "25"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, SquirrelScript, ::testing::ValuesIn(NUMBER_CASES));

// len counts bytes: a, tab, b, the \x41 byte and the two UTF-8 bytes of é make 6. Indexing gives
// signed bytes, so \xe9 is -23, and -1 counts from the end to 'c', which is 99. toupper(1, 3)
// changes positions 1 and 2. tointeger reads a leading number, and "1f" in base 16 is 31. An
// embedded NUL ends the printed text, but len still counts all 3 bytes.
const tCase STRING_CASES[] = {
	{"print(\"a\\tb\\x41\\u00e9\".len())", "6"},
	{"print(@\"say \"\"hi\"\"\\n\")", "say \"hi\"\\n"},
	{"print(\"\\xe9\"[0] + \" \" + \"abc\"[-1])", "-23 99"},
	{"print(\"hello\".toupper(1, 3))", "hELlo"},
	{"print(\"12abc\".tointeger() + \" \" + \"1f\".tointeger(16) + \" \" + \"1e3\".tointeger())", "12 31 1000"},
	{"print(\"x\".tointeger())", "!cannot convert the string"},
	{"print(\"abc\".slice(2, 1))", "!wrong indexes"},
	{"print(\"a\" + null + 1 + 1.5 + true)", "anull11.5true"},
	{"local s = \"ab\"; s--; print(s)", "ab-1"},
	{"print(\"a\\0b\")", "a"},
	{"print(\"a\\0b\".len())", "3"},
};
INSTANTIATE_TEST_SUITE_P(Strings, SquirrelScript, ::testing::ValuesIn(STRING_CASES));

// A boolean result from the comparator counts as a number, but a string does not. Tables iterate
// in their hash order, not insertion order. Assigning a key that only the delegate has writes to
// the delegate and leaves t empty. A _newslot delegate takes over <-. Iterating a string yields
// signed bytes.
const tCase CONTAINER_CASES[] = {
	// heap sort: ties come out in the reference's order
	{"local n = [\"a\",\"b\",\"c\",\"d\",\"e\"], k = {a=2,b=1,c=2,d=1,e=2};"
	 "n.sort(@(x, y) k[x] <=> k[y]); foreach (v in n) print(v)", "dbeca"},
	{"local a = [3, 1, 2]; a.sort(@(x, y) x < y); print(a[0] + \"\" + a[1] + a[2])", "123"},
	{"[1, 2].sort(@(x, y) \"no\")", "!numeric value expected as return value of the compare function"},
	{"local t = {}; foreach (k in [\"one\", \"two\", \"three\", \"four\"]) t[k] <- 1; foreach (k, v in t) print(k + \" \")",
	 "two one three four "},
	{"local t = {a = 1}; delete t.a; print(t.len() + \" \" + (\"a\" in t))", "0 false"},
	{"local t = {}; t[null] <- 1", "!null cannot be used as index"},
	{"print([1, 2, 3].filter(@(i, v) i != 1).len())", "2"},
	{"print([1, 2, 3].reduce(@(a, b) a + b))", "6"},
	{"print([1, 2, 3].map(@(v, i) v * i).top())", "6"},
	{"local a = [1]; a.remove(\"x\")", "!wrong type"},
	{"print((1 in [5]) + \" \" + (\"len\" in {}) + \" \" + (1 in [5] + \"\"))", "false false true"},
	{"local d = {x = 1}; local t = {}.setdelegate(d); t.x = 5; print(d.x + \" \" + t.len())", "5 0"},
	{"local t = {}.setdelegate({_newslot = function(k, v) { ::print(k + v) }}); t.a <- 1; print(t.len())", "a10"},
	{"foreach (c in \"\\xff\") print(c)", "-1"},
	{"foreach (x in 5) print(x)", "!cannot iterate integer"},
};
INSTANTIATE_TEST_SUITE_P(Containers, SquirrelScript, ::testing::ValuesIn(CONTAINER_CASES));

// A closure in a for loop shares the loop's i and sees its final 3, while a local declared in the
// body is new on each pass. Default parameter expressions run once, not per call, so n++ happens a
// single time. The counts in parameter errors include this. A local function cannot see its own
// name. loop(1000000) finishes because its recursive call is a tail call, while f() + 1 overflows
// the stack. Recursion through the native map overflows the native stack instead. 1e30 converts to
// the minimum integer.
const tCase FUNCTION_CASES[] = {
	{"local fs = []; for (local i = 0; i < 3; i++) fs.append(@() i); foreach (f in fs) print(f())", "333"},
	{"local fs = []; for (local i = 0; i < 3; i++) { local j = i; fs.append(@() j); } foreach (f in fs) print(f())", "012"},
	{"function f(a, b) {} f(1)", "!wrong number of parameters (2 passed, 3 required)"},
	{"function f(a, ...) { return vargv.len(); } print(f(1, 2, 3))", "2"},
	{"function f(a, ...) {} f()", "!wrong number of parameters (1 passed, at least 2 required)"},
	{"local n = 0; function d(x = n++) { return x; } print(d() + \" \" + d() + \" \" + n)", "0 0 1"},
	{"local function f() { return f; } f()", "!the index 'f' does not exist"},
	{"local o = {v = 7}; local f = function() { return v; }.bindenv(o); print(f())", "7"},
	{"print(rawcall(@() this.v, {v = 3}))", "3"},
	{"print(sqrt)", "!the index 'sqrt' does not exist"},
	{"function f() { return f() + 1; } try { f() } catch (e) print(e)", "stack overflow"},
	{"function loop(n) { if (n == 0) return \"done\"; return loop(n - 1); } print(loop(1000000))", "done"},
	{"print((1e30).tointeger())", "-9223372036854775808"},
	{"function g() { return [1].map(@(v) g()); } try { g() } catch (e) print(e)", "Native stack overflow"},
	{"print(type(print.getinfos().native) + print.getinfos().name)", "boolprint"},
};
INSTANTIATE_TEST_SUITE_P(Functions, SquirrelScript, ::testing::ValuesIn(FUNCTION_CASES));

// Member defaults are shared by every instance, so b sees what a appended. After instantiation a
// class still accepts new function slots but no others, and a static cannot be assigned. Only the
// derived constructor runs. getattributes(null) reads the class's attributes and
// getattributes("x") reads the member's, giving 1 + 2 = 3. _inherited runs when B is declared, and
// _nexti drives foreach over an instance.
const tCase CLASS_CASES[] = {
	{"class A { x = []; } local a = A(), b = A(); a.x.append(1); print(b.x.len())", "1"},
	{"class A { static S = 1; } A.S = 2", "!trying to set 'class'"},
	{"class A {} local a = A(); A.f <- 1", "!trying to modify a class that has already been instantiated"},
	{"class A {} local a = A(); A.f <- function() { return 5; }; print(a.f())", "5"},
	{"class A { function _tostring() { return \"A!\"; } } print(A() + \"\")", "A!"},
	{"class A { function _typeof() { return \"T\"; } } print(typeof A() + type(A()))", "Tinstance"},
	{"class A { constructor() { print(\"a\") } } class B extends A { constructor() { print(\"b\") } } B()", "b"},
	{"class A { function f() { return \"A\"; } } class B extends A { function f() { return \"B\" + base.f(); } } print(B().f())", "BA"},
	{"class A { v = 1; function _cloned(o) { v = o.v + 1; } } print((clone A()).v)", "2"},
	{"class A </ n = 1 /> { </ m = 2 /> x = 0; } print(A.getattributes(null).n + A.getattributes(\"x\").m)", "3"},
	{"class A { function _inherited(a) { ::print(\"inh\") } } class B extends A {}", "inh"},
	{"print(1 instanceof 2)", "!cannot apply instanceof between a integer and a integer"},
	{"class A {} A() <- 1", "compile: can't 'create' a local slot"},
	{"class A {} local a = A(); a.x <- 1", "!class instances do not support the new slot operator"},
	{"class A { function _nexti(p) { return p == null ? \"k\" : null; } k = 9; } foreach (k, v in A()) print(k + v)", "k9"},
};
INSTANTIATE_TEST_SUITE_P(Classes, SquirrelScript, ::testing::ValuesIn(CLASS_CASES));

// A generator's return value is not iterated, so foreach prints only 1 and 2. suspend(a + 1) hands
// 2 to call, and wakeup(5) makes b 5, so the thread returns 10. switch treats 1.0 as equal to case
// 1 and falls through to "two", but "1" matches no integer case. An enum member without a value
// takes the next count, which explicit values do not advance, so C is 1. || and && yield an
// operand rather than a boolean. typeof binds tighter than +. The debug hook reports the call,
// each line and the return. The error handler runs for t.call even inside try, but not for a
// direct t() call.
const tCase CONTROL_CASES[] = {
	{"function g() { yield 1; yield 2; return 3; } foreach (v in g()) print(v)", "12"},
	{"function g() { yield 1; } local x = g(); resume x; resume x; print(x.getstatus()); resume x", "dead!resuming dead generator"},
	{"local t = newthread(function(a) { local b = suspend(a + 1); return b * 2; });"
	 "print(t.call(1)); print(t.getstatus()); print(t.wakeup(5)); print(t.getstatus())", "2suspended10idle"},
	{"local t = newthread(function() { suspend(1); }); t.call(); t.wakeupthrow(\"boom\")", "!boom"},
	{"local t = newthread(function() {}); t.wakeup()", "!cannot wakeup a idle thread"},
	{"switch (1.0) { case 1: print(\"one\"); case 2: print(\"two\"); break; default: print(\"d\"); }", "onetwo"},
	{"switch (\"1\") { case 1: print(\"one\"); default: print(\"d\"); }", "d"},
	{"enum E { A, B = 5, C } print(E.A + \" \" + E.B + \" \" + E.C)", "0 5 1"},
	{"const K = -3; print(K)", "-3"},
	{"try { throw [1, 2]; } catch (e) { print(e.len()); }", "2"},
	{"local r = 0; for (local i = 0; i < 10; i++) { try { if (i == 5) break; r += i; } catch (e) {} } print(r)", "10"},
	{"local x = 0 || \"y\"; local z = null && 1; print(x + z)", "ynull"},
	{"local w; { local t = {}; w = t.weakref(); print(typeof w.ref()); } print(w.ref())", "tablenull"},
	{"local a = []; a.append(a); a = null; print(collectgarbage() > 0)", "true"},
	{"print(typeof 1 + 2)", "integer2"},
	// compiled shortcuts must keep the values the language defines
	{"local a = []; for (local j = 0; j < 3; j++) a.append(j++); print(a.len())", "2"},
	{"local x = 5; local y = x++ + 1; x++; print(y + \" \" + x)", "6 7"},
	{"local w = 2; w = w > 1 ? w + 10 : w - 10; local v = 3; v = v + 1 && v; print(w + \" \" + v)", "12 3"},
	{"local t = { a = [1, 2, 3] }; local i = 1; t.a[i++] = i; print(t.a[1] + \" \" + i)", "2 2"},
	{"x <- 1; local t = {}.setdelegate({_set = @(k, v) ::print(\"set \" + k)}); (function() { x = 5; y = 6; }.bindenv(t))(); print(\" \" + x)",
	 "set xset y 1"},
	{"x <- 1; local e = {}; (function() { x = 2; }.bindenv(e))(); print(x)", "2"},
	{"local e = {}; (function() { nope = 2; }.bindenv(e))()", "!the index 'nope' does not exist"},
	{"(function() { return this; }.bindenv({}))() == null && print(\"env held weakly\")", "env held weakly"},
	{"enabledebuginfo(true); local f = compilestring(\"local a = 1\\nreturn a\", \"d\");"
	 "setdebughook(function(e, s, l, n) { ::print(e.tochar() + l + \" \"); }); f(); setdebughook(null)", "c1 l1 l2 r2 "},
	{"seterrorhandler(@(e) ::print(\"h:\" + e + \" \")); function t() { throw \"x\"; }"
	 "try { t.call(this) } catch (e) print(\"c:\" + e); try { t() } catch (e) print(\" c2:\" + e);"
	 "try { [1].map(@(v) t.call(this)) } catch (e) print(\" c3:\" + e)", "h:x c:x c2:xh:x  c3:x"},
	{"local fs = []; for (local i = 0; i < 3; i++) { try { local j = i; fs.append(@() j); if (i == 1) throw 0; } catch (e) {} }"
	 "foreach (f in fs) print(f())", "012"},
};
INSTANTIATE_TEST_SUITE_P(Control, SquirrelScript, ::testing::ValuesIn(CONTROL_CASES));

// Messages are compared word for word. Two statements on one line need ';' between them, before
// else too. A parameter after one with a default needs its own default. A case after default is
// refused, and a control byte in the source is an error of its own.
const tCase COMPILE_ERROR_CASES[] = {
	{"local x = 1 local y = 2", "compile: end of statement expected (; or lf)"},
	{"if (1) print(1) else print(2)", "compile: end of statement expected (; or lf)"},
	{"x <- 1 /* open", "compile: missing \"*/\" in comment"},
	{"local s = \"abc", "compile: unfinished string"},
	{"local s = \"a\\qb\"", "compile: unrecognised escaper char"},
	{"local c = ''", "compile: empty constant"},
	{"local x = 0x12345678901234567", "compile: too many digits for an Hex number"},
	{"local x = a..b", "compile: invalid token '..'"},
	{"break", "compile: 'break' has to be in a loop block"},
	{"local a = [1]\n[0]", "compile: cannot break deref/or comma needed after [exp]=exp slot declaration"},
	{"switch (1) { default: break; case 1: break; }", "compile: expected '}'"},
	{"local f = function(a = 1, b) {}", "compile: expected '='"},
	{"enum E { A } print(E.Z)", "compile: invalid constant [E.Z]"},
	{"f(1, )", "compile: expression expected, found ')'"},
	{"local a = 1; a <- 2", "compile: can't 'create' a local slot"},
	{"1 = 2", "compile: can't assign expression"},
	{"print(\x01)", "compile: unexpected character(control)"},
};
INSTANTIATE_TEST_SUITE_P(CompileErrors, SquirrelScript, ::testing::ValuesIn(COMPILE_ERROR_CASES));

TEST(SquirrelBadInput, AnyBytesCompileOrFailWithoutCrashing)
{
	// a deterministic spread of byte soups, including NULs and unterminated forms
	uint32_t seed = 12345;
	// A linear congruential step from a fixed seed picks 40 pieces per round, so the 300 sources
	// are the same on every run. Results are ignored, since only finishing without a crash is
	// tested.
	const char* pPieces[] = {"{", "}", "(", ")", "[", "]", "\"", "'", "/*", "//", "\\", "@", "function", "class",
		"local", "=", "<-", "+", "..", "0x", "1e", "\n", "\0", "yield", "try", "catch", "::", "?", ":"};
	for (int round = 0; round < 300; ++round)
	{
		std::string source;
		for (int n = 0; n < 40; ++n)
		{
			seed = seed * 1103515245 + 12345;
			// Shifting by 8 skips the low bits, which repeat with short periods in such
			// generators.
			source += pPieces[(seed >> 8) % (sizeof(pPieces) / sizeof(pPieces[0]))];
		}
		RunScript(source);
	}
	std::string deep(20000, '(');
	// 20000 open parentheses must stop compilation with an error rather than crash.
	EXPECT_EQ(RunScript("local x = " + deep), "compile: nesting too deep");
	// The 17 bytes hold print(1), a NUL and print(2). The NUL ends the script, so only 1 is
	// printed.
	EXPECT_EQ(RunScript(std::string("print(1)\0print(2)", 17)), "1");
}

} // namespace
