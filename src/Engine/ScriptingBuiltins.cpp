// The built-in script API that is the same in every language: the reflection
// natives, the global helpers and the platform facts.
#include "Engine/VantorScripting.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Engine/VantorLog.h"
#include "Engine/VantorOS.h"
#include "ScriptClasses.h"

namespace Vantor3D
{

namespace
{

// Sets the size of the stack array that FunctionInPoly copies corners into; a call with more
// corners is refused with "Too many points".
constexpr size_t MAX_POLYGON_POINTS = 128;

// Hands the last error on as the native's own; copied first because Error
// overwrites the buffer it would be reading from.
bool ReportLastError(CNativeState* pState)
{
	std::string text = GetError();
	return pState->Error("%s", text.c_str());
}

CBaseObject* GetObjectArgument(CNativeState* pState, size_t i)
{
	CArgument* pArgument = pState->GetArgument(i);
	// A missing argument or a non-object gives null, so each caller raises its own "Expected
	// Object" error.
	if (!pArgument || !pArgument->IsObject())
		return nullptr;
	return pArgument->ToObject();
}

// ---- reflection ----

bool FunctionReflectionClone(CNativeState* pState, int, void* pUserData)
{
	auto* pScripting = static_cast<CScripting*>(pUserData);
	CBaseObject* pObject = GetObjectArgument(pState, 0);
	if (!pObject)
		return pState->Error("Expected %s for argument %d", "Object", 0);
	// Adopt takes the reference that Clone returns. A null clone means Reflection::Clone failed,
	// and its last error is passed on.
	auto pClone = Strong<CBaseObject>::Adopt(Reflection::Clone(pScripting, pObject));
	if (pClone.IsNull())
		return ReportLastError(pState);
	pState->ReturnObject(pClone);
	return true;
}

bool FunctionReflectionMove(CNativeState* pState, int, void* pUserData)
{
	auto* pScripting = static_cast<CScripting*>(pUserData);
	CBaseObject* pTarget = GetObjectArgument(pState, 0);
	if (!pTarget)
		return pState->Error("Expected %s for argument %d", "Object", 1);
	CBaseObject* pSource = GetObjectArgument(pState, 1);
	if (!pSource)
		return pState->Error("Expected %s for argument %d", "Object", 2);
	// Moving an object into itself is refused before Reflection::Move is reached.
	if (pTarget == pSource)
		return pState->Error("Cannot move to same place");
	if (!Reflection::Move(pScripting, pTarget, pSource))
		return ReportLastError(pState);
	pState->ReturnBoolean(true);
	return true;
}

bool FunctionReflectionToString(CNativeState* pState, int, void* pUserData)
{
	auto* pScripting = static_cast<CScripting*>(pUserData);
	CBaseObject* pObject = GetObjectArgument(pState, 0);
	if (!pObject)
		return pState->Error("Expected %s for argument %d", "Object", 1);
	std::string text;
	if (!Reflection::ToString(pScripting, pObject, text))
		return ReportLastError(pState);
	pState->ReturnString(text.c_str(), text.size());
	return true;
}

bool FunctionReflectionCreateFunction(CNativeState* pState, int, void*)
{
	CFunction* pFunction = pState->CheckFunction(0);
	if (!pFunction)
		return false;
	// The checked function is returned as an object, so it can be stored and later passed to call.
	pState->ReturnObject(pFunction);
	return true;
}

bool FunctionReflectionCall(CNativeState* pState, int, void* pUserData)
{
	auto* pScripting = static_cast<CScripting*>(pUserData);
	CFunction* pFunction = nullptr;
	// Argument 0 must be an object of the Function class that CScripting made in its constructor;
	// arguments from 1 on are forwarded in order.
	if (!pState->CheckClass(pScripting->GetFunctionClass(), 0, false, &pFunction))
		return false;
	CArguments arguments;
	for (size_t i = 1; i < pState->GetArgumentCount(); ++i)
		arguments.Add(pState->GetArgument(i));
	// Whatever the called function did, it has reported it in its own language.
	CReturnValue result;
	pFunction->Call(arguments, &result);
	// Success of the call is not checked. Only its first return value, if any, comes back, and the
	// native returns true either way.
	if (CArgument* pFirst = result.GetReturnArgument())
		pState->Return(pFirst);
	return true;
}

// ---- global helpers ----

bool FunctionToColour(CNativeState* pState, int, void*)
{
	uint8_t ucRed, ucGreen, ucBlue;
	uint8_t ucAlpha = 255;
	if (!pState->CheckNumber(0, ucRed) || !pState->CheckNumber(1, ucGreen) || !pState->CheckNumber(2, ucBlue))
		return false;
	// Alpha is read only when a fourth argument is present and not null, so toColour(r, g, b,
	// null) keeps 255.
	if (pState->GetArgumentCount() > 3 && !pState->IsNull(3) && !pState->CheckNumber(3, ucAlpha))
		return false;
	// Packed as alpha, red, green, blue from the top byte down: toColour(1, 2, 3) gives
	// 0xFF010203.
	uint32_t uColour = (uint32_t(ucAlpha) << 24) | (uint32_t(ucRed) << 16) | (uint32_t(ucGreen) << 8) | ucBlue;
	pState->ReturnNumber(uColour);
	return true;
}

bool FunctionCollectAllGarbage(CNativeState*, int, void* pUserData)
{
	// RegisterFunctions passes the CScripting as user data, and the collection runs over every VM
	// it holds.
	static_cast<CScripting*>(pUserData)->CollectGarbage();
	return true;
}

// Crossing-number test in the x-y plane. The exact float steps (including the
// slope stand-in for vertical edges) decide points on the border, so keep them.
bool IsInPolygon(const CVector2D& point, const CVector2D* pPoints, size_t uCount)
{
	bool bInside = false;
	for (size_t i = 0; i < uCount; ++i)
	{
		const CVector2D& a = pPoints[i];
		// The modulo joins the last corner back to the first, closing the polygon without
		// repeating a corner.
		const CVector2D& b = pPoints[(i + 1) % uCount];
		if (point.x > std::min(a.x, b.x) && point.x <= std::max(a.x, b.x) && (point.y < a.y || point.y <= b.y))
		{
			float fDeltaX = b.x - a.x;
			float fSlope = std::fabs(fDeltaX) < 0.000001f ? 4294967296.0f : (b.y - a.y) / fDeltaX;
			float fCrossing = a.y - a.x * fSlope;
			fCrossing += fSlope * point.x;
			// Each edge crossing flips the result. For the square (0,0),(10,0),(10,10),(0,10) and
			// point (5,5), only the top edge passes the range test; its slope is 0, so the
			// crossing is 10, which is at least 5, giving one flip: inside.
			if (fCrossing >= point.y)
				bInside = !bInside;
		}
	}
	return bInside;
}

bool FunctionInPoly(CNativeState* pState, int, void*)
{
	CVector2D point;
	if (!pState->CheckVector2D(0, point))
		return false;
	// Every argument after the point is a corner.
	size_t uCount = pState->GetArgumentCount() - 1;
	if (uCount > MAX_POLYGON_POINTS)
		return pState->Error("Too many points");
	CVector2D points[MAX_POLYGON_POINTS];
	for (size_t i = 0; i < uCount; ++i)
	{
		if (!pState->CheckVector2D(i + 1, points[i]))
			return false;
	}
	// With no corners the result is false and IsInPolygon is not called, so its modulo never sees
	// a count of zero.
	pState->ReturnBoolean(uCount > 0 && IsInPolygon(point, points, uCount));
	return true;
}

// ---- platform ----

bool FunctionPlatformGetName(CNativeState* pState, int, void*)
{
	// The same fixed name is returned wherever it is called from.
	pState->ReturnString("Linux");
	return true;
}

bool FunctionPlatformGetModState(CNativeState* pState, int, void*)
{
	pState->ReturnNumber(0);
	return true;
}

// Milliseconds since the first time any script asked.
bool FunctionPlatformGetTicks(CNativeState* pState, int, void*)
{
	// A function-local static is set on the first call, so that call returns 0 and later calls
	// count from it.
	static const uint64_t s_uStart = OS::GetPerformanceCounter();
	uint64_t uElapsed = OS::GetPerformanceCounter() - s_uStart;
	uint64_t uFrequency = OS::GetPerformanceFrequency();
	// Counter ticks become milliseconds: 2,500,000 ticks at a frequency of 1,000,000 gives 2500. A
	// zero frequency yields 0 instead of a division by zero.
	uint64_t uTicks = uFrequency ? uElapsed * 1000 / uFrequency : 0;
	pState->ReturnNumber(static_cast<int32_t>(uTicks));
	return true;
}

} // namespace

void CScripting::RegisterFunctions()
{
	// The reflection natives get this CScripting as user data; clone, move, tostring and call read
	// it, while createFunction ignores it.
	m_pReflection->RegisterFunction("clone", "x", FunctionReflectionClone, this,
		"(object value) -> object: A copy of an object whose class can be cloned");
	m_pReflection->RegisterFunction("move", "xx", FunctionReflectionMove, this,
		"(object target, object source) -> boolean: Moves the contents of source into target");
	m_pReflection->RegisterFunction("tostring", "x", FunctionReflectionToString, this,
		"(object value) -> string: The text of an object whose class has one");
	m_pReflection->RegisterFunction("createFunction", "c", FunctionReflectionCreateFunction, this,
		"(function callback) -> Function: The function as an object that can be stored and passed around");
	m_pReflection->RegisterFunction("call", "x", FunctionReflectionCall, this,
		"(Function callback, ...any values) -> any: Calls a stored function and returns its first result");

	m_Global.RegisterFunction("toColour", "iii|i", FunctionToColour, this,
		"(integer red, integer green, integer blue, integer alpha?) -> integer: An ARGB colour from its components (0 to 255; alpha 255 when left out)");
	m_Global.RegisterFunction("collectAllGarbage", "", FunctionCollectAllGarbage, this,
		"(): Runs the garbage collector of every script language");
	m_Global.RegisterFunction("inPoly", "z*", FunctionInPoly, this,
		"(Vec2 point, ...Vec2 corners) -> boolean: Whether the point lies inside the polygon with these corners");

	RegisterStreamClass(&m_Global);
	// Only the TextReader class pointer is kept; the other registration results are discarded.
	m_pTextReaderClass = RegisterTextReaderClass(&m_Global);
	RegisterMatrixClass(&m_Global);
	RegisterVector2DClass(&m_Global);
	RegisterVector3DClass(&m_Global);
}

void CScripting::RegisterSDLFunctions()
{
	// The same natives appear under sdl and platform. sdl has platform and ticks as properties but
	// reads the modifier state through the function getModState.
	ReflectedNamespace* pSDL = m_Global.AddNamespace("sdl");
	pSDL->AddProperty(this, "platform", ARGUMENT_STRING, FunctionPlatformGetName, nullptr);
	pSDL->RegisterFunction("getModState", "", FunctionPlatformGetModState, this,
		"() -> integer: The keyboard modifier state (KMOD_ values); always 0 on the server");
	pSDL->AddProperty(this, "ticks", ARGUMENT_INTEGER, FunctionPlatformGetTicks, nullptr);

	ReflectedNamespace* pPlatform = m_Global.AddNamespace("platform");
	pPlatform->AddProperty(this, "name", ARGUMENT_STRING, FunctionPlatformGetName, nullptr);
	pPlatform->AddProperty(this, "modState", ARGUMENT_INTEGER, FunctionPlatformGetModState, nullptr);
	pPlatform->AddProperty(this, "ticks", ARGUMENT_INTEGER, FunctionPlatformGetTicks, nullptr);
}

} // namespace Vantor3D
