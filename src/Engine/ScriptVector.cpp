// The Vec2 and Vec3 script classes: boxed vectors whose methods return new values.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "ScriptClasses.h"

namespace Vantor3D
{

namespace
{

// Only the two specializations below are defined, so the natives compile only for CVector2D and
// CVector3D. Each gives the component count, the check for an "other" vector argument,
// construction from a float array and the text form.
template<class V>
struct tVectorTraits;

template<>
struct tVectorTraits<CVector2D>
{
	static constexpr size_t COMPONENTS = 2;
	static bool Check(CNativeState* pState, size_t i, CVector2D& out) { return pState->CheckVector2D(i, out); }
	static CVector2D Make(const float* c) { return CVector2D(c[0], c[1]); }
	static int Format(char* buffer, size_t size, const CVector2D& v)
	{
		// snprintf returns the length it wanted, not what fitted, and ToString relies on that to
		// detect truncation; (1, 2.5) gives "X: 1.000 Y: 2.500".
		return snprintf(buffer, size, "X: %.3f Y: %.3f", v.x, v.y);
	}
};

template<>
struct tVectorTraits<CVector3D>
{
	static constexpr size_t COMPONENTS = 3;
	static bool Check(CNativeState* pState, size_t i, CVector3D& out) { return pState->CheckVector3D(i, out); }
	static CVector3D Make(const float* c) { return CVector3D(c[0], c[1], c[2]); }
	static int Format(char* buffer, size_t size, const CVector3D& v)
	{
		return snprintf(buffer, size, "X: %.3f Y: %.3f Z: %.3f", v.x, v.y, v.z);
	}
};

// The overload is chosen by the result type of the math helper, so one template native can return
// a number, a Vec2 or a Vec3.
void ReturnValue(CNativeState* pState, float value) { pState->ReturnNumber(value); }
void ReturnValue(CNativeState* pState, const CVector2D& value) { pState->ReturnVector2D(value); }
void ReturnValue(CNativeState* pState, const CVector3D& value) { pState->ReturnVector3D(value); }

// Members are registered with their class as user data.
template<class V>
CObjectValue<V>* GetThisVector(CNativeState* pState, void* pUserData)
{
	CObjectValue<V>* pThis = nullptr;
	if (!pState->GetThis(static_cast<ReflectedClass*>(pUserData), &pThis))
		return nullptr;
	return pThis;
}

// ---- the math ----

template<class V>
V Blend(const V& from, const V& to, float t)
{
	// Linear blend from (0,0) to (10,20) with t 0.25 gives (0,0) + (10,20) * 0.25 = (2.5,5). t 0
	// returns from, t 1 returns to, and t outside 0 to 1 lands on the line beyond them.
	return from + (to - from) * t;
}

template<class V>
V SphericalBlend(const V& from, const V& to, float t)
{
	float fDot = from.Dot(to);
	float fTheta = std::acos(fDot) * t;
	V relative = (to - from) * fDot;
	float fLength = relative.Length();
	// A zero-length relative vector is left as it is, with no division by zero.
	if (fLength != 0.0f)
		relative = relative * (1.0f / fLength);
	return from * std::cos(fTheta) + relative * std::sin(fTheta);
}

// Returns (radius, angle), with the angle from atan2 in radians from -pi to pi; (0,2) gives (2,
// pi/2).
CVector2D PolarOf(const CVector2D& v) { return CVector2D(v.Length(), std::atan2(v.y, v.x)); }

CVector3D PolarOf(const CVector3D& v)
{
	// The 3D form is cylindrical: radius and angle in the x-y plane, with z carried over, so
	// (3,4,5) gives (5, atan2(4,3), 5).
	return CVector3D(CVector2D(v.x, v.y).Length(), std::atan2(v.y, v.x), v.z);
}

CVector3D SphericalOf(const CVector3D& v)
{
	float fRadius = v.Length();
	// The result order is radius, angle from the z axis, then angle in the x-y plane, the same
	// order in which addSpherical takes its distance and angles.
	return CVector3D(fRadius, std::acos(v.z / fRadius), std::atan2(v.y, v.x));
}

float DistanceBetween(const CVector3D& a, const CVector3D& b) { return (a - b).Length(); }
float SquaredDistanceBetween(const CVector3D& a, const CVector3D& b) { return (a - b).LengthSquared(); }
float DotOf(const CVector3D& a, const CVector3D& b) { return a.Dot(b); }

float AbsDotOf(const CVector3D& a, const CVector3D& b)
{
	// Each product's absolute value is summed, so no term cancels another: (1,-2,3) and (4,5,-6)
	// give 4+10+18 = 32, where the plain dot product is -24.
	return std::fabs(a.x * b.x) + std::fabs(a.y * b.y) + std::fabs(a.z * b.z);
}

CVector3D CrossOf(const CVector3D& a, const CVector3D& b) { return a.Cross(b); }
CVector3D MidPointOf(const CVector3D& a, const CVector3D& b) { return (a + b) * 0.5f; }

// ---- natives shared by both classes ----

template<class V>
bool FunctionVectorConstruct(CNativeState* pState, int, void* pUserData)
{
	// Components not passed stay 0 from the zero initialiser, and extra arguments are ignored
	// through the min below, so Vec3(1, 2) becomes (1, 2, 0).
	float rgComponents[tVectorTraits<V>::COMPONENTS] = {};
	size_t uCount = std::min(pState->GetArgumentCount(), tVectorTraits<V>::COMPONENTS);
	for (size_t i = 0; i < uCount; ++i)
	{
		// Any argument that is not a number stops construction before an object is made.
		if (!pState->CheckNumber(i, rgComponents[i]))
			return false;
	}
	auto pValue = Strong<CObjectValue<V>>::Adopt(
		new CObjectValue<V>(static_cast<ReflectedClass*>(pUserData), tVectorTraits<V>::Make(rgComponents)));
	pState->ReturnObject(pValue);
	return true;
}

template<class V>
bool FunctionVectorClone(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	if (!pThis)
		return false;
	// The clone takes the class from the user data and this object's current components.
	auto pClone = Strong<CObjectValue<V>>::Adopt(new CObjectValue<V>(static_cast<ReflectedClass*>(pUserData), pThis->m_Value));
	pState->ReturnObject(pClone);
	return true;
}

template<class V>
bool FunctionVectorToString(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	if (!pThis)
		return false;
	char szText[256];
	int iLength = tVectorTraits<V>::Format(szText, sizeof(szText), pThis->m_Value);
	// A negative result is an encoding error, and a result at least the buffer size means the text
	// was cut; both become a script error instead of returning partial text.
	if (iLength < 0 || static_cast<size_t>(iLength) >= sizeof(szText))
		return pState->Error("Unable to generate the string");
	pState->ReturnString(szText, static_cast<size_t>(iLength));
	return true;
}

// COMPONENT is a pointer to member, so one template serves x, y and z. This setter and normalise
// are the only natives that change an existing vector; every other member returns a result.
template<class V, float V::*COMPONENT>
bool FunctionVectorGetComponent(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	if (!pThis)
		return false;
	pState->ReturnNumber(pThis->m_Value.*COMPONENT);
	return true;
}

template<class V, float V::*COMPONENT>
bool FunctionVectorSetComponent(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	float fValue;
	// If the receiver is missing or the value is not a number, the vector is left untouched.
	if (!pThis || !pState->CheckNumber(0, fValue))
		return false;
	pThis->m_Value.*COMPONENT = fValue;
	return true;
}

template<class V, bool CLAMP, V (*BLEND)(const V&, const V&, float)>
bool FunctionVectorBlend(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	V other;
	float t;
	if (!pThis || !tVectorTraits<V>::Check(pState, 0, other) || !pState->CheckNumber(1, t))
		return false;
	// CLAMP is set for the interpolate forms. t is held to -1 to 1, so interpolate with 1.5 uses 1
	// and returns other, while extrapolate passes 1.5 on unchanged.
	if (CLAMP)
		t = std::clamp(t, -1.0f, 1.0f);
	ReturnValue(pState, BLEND(pThis->m_Value, other, t));
	return true;
}

template<class V, class R, R (*OP)(const V&)>
bool FunctionVectorUnary(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	if (!pThis)
		return false;
	// R picks the ReturnValue overload: a float result becomes a number, and a vector result
	// becomes a new vector object.
	ReturnValue(pState, OP(pThis->m_Value));
	return true;
}

template<class V, class R, R (*OP)(const V&, const V&)>
bool FunctionVectorBinary(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	V other;
	if (!pThis || !tVectorTraits<V>::Check(pState, 0, other))
		return false;
	// For example, distance from (0,0,0) to (3,4,0) returns 5, while midPoint returns the new Vec3
	// (1.5,2,0).
	ReturnValue(pState, OP(pThis->m_Value, other));
	return true;
}

template<class V>
bool FunctionVectorAddPolar(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<V>* pThis = GetThisVector<V>(pState, pUserData);
	float fDistance, fAngle;
	if (!pThis || !pState->CheckNumber(0, fDistance) || !pState->CheckNumber(1, fAngle))
		return false;
	// The move is applied to a copy, and only x and y change: for a Vec3, (1,1,7) with distance 2
	// and angle 0 gives (3,1,7).
	V result = pThis->m_Value;
	result.x += fDistance * std::cos(fAngle);
	result.y += fDistance * std::sin(fAngle);
	ReturnValue(pState, result);
	return true;
}

// Registration common to both: constructor, hooks and the blends.
template<class V>
void RegisterVectorCommon(ReflectedClass* pClass, const char* szBlendMask)
{
	// The documentation names the class itself, Vec2 or Vec3.
	const std::string self = pClass->GetName();
	// doc("()", "This vector in polar coordinates") on Vec2 gives "() -> Vec2: This vector in
	// polar coordinates".
	auto doc = [&self](const char* parameters, const char* description) {
		return std::string(parameters) + " -> " + self + ": " + description;
	};
	// The mask and its text depend on the component count; every component is optional, matching
	// the zero defaults in FunctionVectorConstruct.
	pClass->RegisterConstructor(tVectorTraits<V>::COMPONENTS == 2 ? "t|ff" : "t|fff", FunctionVectorConstruct<V>, pClass,
		tVectorTraits<V>::COMPONENTS == 2 ? "(number x?, number y?): A vector (0 for a left-out component)"
										  : "(number x?, number y?, number z?): A vector (0 for a left-out component)");
	pClass->RegisterClone(FunctionVectorClone<V>, pClass);
	pClass->RegisterToString(FunctionVectorToString<V>, pClass);
	// x and y are registered for both classes; z is added only by RegisterVector3DClass.
	pClass->AddProperty(pClass, "x", ARGUMENT_FLOAT, FunctionVectorGetComponent<V, &V::x>, FunctionVectorSetComponent<V, &V::x>);
	pClass->AddProperty(pClass, "y", ARGUMENT_FLOAT, FunctionVectorGetComponent<V, &V::y>, FunctionVectorSetComponent<V, &V::y>);
	pClass->RegisterFunction("addPolar", "tff", FunctionVectorAddPolar<V>, pClass,
		doc("(number distance, number angle)", "This vector moved by a distance in a direction").c_str());
	// The four blend members share one native template and differ only in the clamp flag and blend
	// function. The mask comes from the caller because it differs between Vec2 and Vec3.
	pClass->RegisterFunction("interpolate", szBlendMask, FunctionVectorBlend<V, true, Blend<V>>, pClass,
		doc(("(" + self + " other, number amount)").c_str(), "The point between this and other (amount 0 to 1)").c_str());
	pClass->RegisterFunction("extrapolate", szBlendMask, FunctionVectorBlend<V, false, Blend<V>>, pClass,
		doc(("(" + self + " other, number amount)").c_str(), "The point on the line through this and other").c_str());
	pClass->RegisterFunction("sphericalInterpolate", szBlendMask, FunctionVectorBlend<V, true, SphericalBlend<V>>, pClass,
		doc(("(" + self + " other, number amount)").c_str(), "The spherical blend of this and other (amount 0 to 1)").c_str());
	pClass->RegisterFunction("sphericalExtrapolate", szBlendMask, FunctionVectorBlend<V, false, SphericalBlend<V>>, pClass,
		doc(("(" + self + " other, number amount)").c_str(), "The spherical blend of this and other beyond them").c_str());
	pClass->RegisterFunction("cartesianToPolar", "t", FunctionVectorUnary<V, V, PolarOf>, pClass,
		doc("()", "This vector in polar coordinates").c_str());
}

// ---- Vec3 only ----

float LengthOf(const CVector3D& v) { return v.Length(); }
float SquaredLengthOf(const CVector3D& v) { return v.LengthSquared(); }

bool FunctionVector3DNormalise(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<CVector3D>* pThis = GetThisVector<CVector3D>(pState, pUserData);
	if (!pThis)
		return false;
	float fLength = pThis->m_Value.Length();
	// A zero vector is left as it is. Otherwise this vector is scaled in place and nothing is
	// returned, so (3,4,0) becomes (0.6,0.8,0).
	if (fLength != 0.0f)
		pThis->m_Value *= 1.0f / fLength;
	return true;
}

bool FunctionVector3DAddSpherical(CNativeState* pState, int, void* pUserData)
{
	CObjectValue<CVector3D>* pThis = GetThisVector<CVector3D>(pState, pUserData);
	float fDistance, fA, fB;
	if (!pThis || !pState->CheckNumber(0, fDistance) || !pState->CheckNumber(1, fA) || !pState->CheckNumber(2, fB))
		return false;
	const CVector3D& v = pThis->m_Value;
	// fA is measured from the z axis and fB in the x-y plane: distance 1 with fA 0 adds 1 to z
	// only, while fA pi/2 and fB 0 adds 1 to x only.
	pState->ReturnVector3D(CVector3D(v.x + fDistance * std::sin(fA) * std::cos(fB), v.y + fDistance * std::sin(fA) * std::sin(fB),
		v.z + fDistance * std::cos(fA)));
	return true;
}

} // namespace

ReflectedClass* RegisterVector2DClass(ReflectedNamespace* pNamespace)
{
	ReflectedClass* pClass = pNamespace->NewClass("Vec2");
	// Vec2 gets only the common members.
	RegisterVectorCommon<CVector2D>(pClass, "tzf");
	return pClass;
}

ReflectedClass* RegisterVector3DClass(ReflectedNamespace* pNamespace)
{
	using V = CVector3D;
	ReflectedClass* pClass = pNamespace->NewClass("Vec3");
	RegisterVectorCommon<V>(pClass, "tvf");
	pClass->AddProperty(pClass, "z", ARGUMENT_FLOAT, FunctionVectorGetComponent<V, &V::z>, FunctionVectorSetComponent<V, &V::z>);
	// length and squaredLength are given no setter, and they are computed from the components on
	// each read.
	pClass->AddProperty(pClass, "length", ARGUMENT_FLOAT, FunctionVectorUnary<V, float, LengthOf>, nullptr);
	pClass->AddProperty(pClass, "squaredLength", ARGUMENT_FLOAT, FunctionVectorUnary<V, float, SquaredLengthOf>, nullptr);
	pClass->RegisterFunction("distance", "tv", FunctionVectorBinary<V, float, DistanceBetween>, pClass,
		"(Vec3 other) -> number: The distance to other");
	pClass->RegisterFunction("squaredDistance", "tv", FunctionVectorBinary<V, float, SquaredDistanceBetween>, pClass,
		"(Vec3 other) -> number: The square of the distance to other");
	pClass->RegisterFunction("dotProduct", "tv", FunctionVectorBinary<V, float, DotOf>, pClass,
		"(Vec3 other) -> number: The dot product with other");
	pClass->RegisterFunction("absDotProduct", "tv", FunctionVectorBinary<V, float, AbsDotOf>, pClass,
		"(Vec3 other) -> number: The dot product of the absolute components");
	pClass->RegisterFunction("normalise", "t", FunctionVector3DNormalise, pClass,
		"(): Scales this vector to length 1");
	pClass->RegisterFunction("crossProduct", "tv", FunctionVectorBinary<V, V, CrossOf>, pClass,
		"(Vec3 other) -> Vec3: The cross product with other");
	pClass->RegisterFunction("midPoint", "tv", FunctionVectorBinary<V, V, MidPointOf>, pClass,
		"(Vec3 other) -> Vec3: The point halfway to other");
	pClass->RegisterFunction("addSpherical", "tfff", FunctionVector3DAddSpherical, pClass,
		"(number distance, number polar, number azimuth) -> Vec3: This vector moved by a distance in a direction");
	pClass->RegisterFunction("cartesianToSpherical", "t", FunctionVectorUnary<V, V, SphericalOf>, pClass,
		"() -> Vec3: This vector in spherical coordinates");
	return pClass;
}

} // namespace Vantor3D
