// The math library. Results are float32 like every script float; `abs` is C's abs on a
// 32-bit int, as in the reference.
#include <cmath>
#include <cstdlib>

#include "StdLibrary.h"

namespace Squirrel
{

namespace
{

// Reads parameter 2 as a float, computes in double and narrows the result back to SqFloat.
template <double (*Function)(double)>
SqResult MathUnary(CSqVM* pVM)
{
	SqFloat value = 0;
	GetFloat(pVM, 2, value);
	PushFloat(pVM, static_cast<SqFloat>(Function(value)));
	return 1;
}

template <double (*Function)(double, double)>
SqResult MathBinary(CSqVM* pVM)
{
	SqFloat a = 0, b = 0;
	GetFloat(pVM, 2, a);
	GetFloat(pVM, 3, b);
	PushFloat(pVM, static_cast<SqFloat>(Function(a, b)));
	return 1;
}

SqResult MathAbs(CSqVM* pVM)
{
	SqInteger value = 0;
	GetInteger(pVM, 2, value);
	// Two's-complement narrowing, then abs with INT_MIN staying INT_MIN.
	auto narrow = static_cast<int32_t>(static_cast<uint32_t>(value));
	PushInteger(pVM, narrow < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(narrow)) : narrow);
	return 1;
}

SqResult MathRand(CSqVM* pVM)
{
	PushInteger(pVM, rand());
	return 1;
}

SqResult MathSrand(CSqVM* pVM)
{
	SqInteger seed = 0;
	GetInteger(pVM, 2, seed);
	// Only the bits that fit in unsigned int seed the generator.
	srand(static_cast<unsigned int>(seed));
	return 0;
}

// Wrappers with the exact signatures double(double) and double(double, double), which MathUnary
// and MathBinary need as template arguments; the overloaded std functions cannot be named there.
double Sqrt(double x) { return std::sqrt(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Asin(double x) { return std::asin(x); }
double Acos(double x) { return std::acos(x); }
double Log(double x) { return std::log(x); }
double Log10(double x) { return std::log10(x); }
double Tan(double x) { return std::tan(x); }
double Atan(double x) { return std::atan(x); }
double Exp(double x) { return std::exp(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Fabs(double x) { return std::fabs(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }
double Pow(double x, double y) { return std::pow(x, y); }

// Each unary entry checks two parameters, the `this` slot and one number; atan2 and pow check two
// numbers.
const tStdFunction g_MathFunctions[] = {
	{"sqrt", MathUnary<Sqrt>, 2, ".n"},
	{"sin", MathUnary<Sin>, 2, ".n"},
	{"cos", MathUnary<Cos>, 2, ".n"},
	{"asin", MathUnary<Asin>, 2, ".n"},
	{"acos", MathUnary<Acos>, 2, ".n"},
	{"log", MathUnary<Log>, 2, ".n"},
	{"log10", MathUnary<Log10>, 2, ".n"},
	{"tan", MathUnary<Tan>, 2, ".n"},
	{"atan", MathUnary<Atan>, 2, ".n"},
	{"atan2", MathBinary<Atan2>, 3, ".nn"},
	{"pow", MathBinary<Pow>, 3, ".nn"},
	{"floor", MathUnary<Floor>, 2, ".n"},
	{"ceil", MathUnary<Ceil>, 2, ".n"},
	{"exp", MathUnary<Exp>, 2, ".n"},
	{"srand", MathSrand, 2, ".n"},
	{"rand", MathRand, 1, nullptr},
	{"fabs", MathUnary<Fabs>, 2, ".n"},
	{"abs", MathAbs, 2, ".n"},
	{nullptr, nullptr, 0, nullptr},
};

}

bool RegisterMathLibrary(CSqVM* pVM)
{
	PushRootTable(pVM);
	bool bResult = RegisterStdFunctions(pVM, -1, g_MathFunctions);
	Pop(pVM, 1);
	// RAND_MAX is the upper bound of rand's results.
	PushInteger(pVM, RAND_MAX);
	bResult = SetRootSlot(pVM, "RAND_MAX") && bResult;
	PushFloat(pVM, 3.14159265358979323846f);
	return SetRootSlot(pVM, "PI") && bResult;
}

}
