// Plain vector and matrix values shared by arguments, elements and the script classes.
#pragma once

#include <cmath>

namespace Vantor3D
{

// A pair of floats with value semantics: most operations are constexpr and return new vectors, and
// only the compound assignments change the vector in place.
class CVector2D
{
public:
	constexpr CVector2D() = default;
	constexpr CVector2D(float fX, float fY) : x(fX), y(fY) {}

	constexpr CVector2D operator+(const CVector2D& v) const { return CVector2D(x + v.x, y + v.y); }
	constexpr CVector2D operator-(const CVector2D& v) const { return CVector2D(x - v.x, y - v.y); }
	constexpr CVector2D operator*(float f) const { return CVector2D(x * f, y * f); }
	constexpr CVector2D operator-() const { return CVector2D(-x, -y); }
	CVector2D& operator+=(const CVector2D& v) { x += v.x; y += v.y; return *this; }
	CVector2D& operator-=(const CVector2D& v) { x -= v.x; y -= v.y; return *this; }
	CVector2D& operator*=(float f) { x *= f; y *= f; return *this; }
	// Exact float comparison with no tolerance, so 0.1f + 0.2f may not equal 0.3f, and NaN
	// components never compare equal.
	constexpr bool operator==(const CVector2D& v) const { return x == v.x && y == v.y; }

	constexpr float Dot(const CVector2D& v) const { return x * v.x + y * v.y; }
	constexpr float LengthSquared() const { return Dot(*this); }
	// Square root of the dot product with itself; for (3, 4) that is sqrt(25) = 5.
	float Length() const { return std::sqrt(LengthSquared()); }

	// Both components start at zero, so the default constructor gives the zero vector.
	float x = 0.0f;
	float y = 0.0f;
};

class CVector3D
{
public:
	constexpr CVector3D() = default;
	constexpr CVector3D(float fX, float fY, float fZ) : x(fX), y(fY), z(fZ) {}

	constexpr CVector3D operator+(const CVector3D& v) const { return CVector3D(x + v.x, y + v.y, z + v.z); }
	constexpr CVector3D operator-(const CVector3D& v) const { return CVector3D(x - v.x, y - v.y, z - v.z); }
	constexpr CVector3D operator*(float f) const { return CVector3D(x * f, y * f, z * f); }
	constexpr CVector3D operator-() const { return CVector3D(-x, -y, -z); }
	CVector3D& operator+=(const CVector3D& v) { x += v.x; y += v.y; z += v.z; return *this; }
	CVector3D& operator-=(const CVector3D& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
	CVector3D& operator*=(float f) { x *= f; y *= f; z *= f; return *this; }
	constexpr bool operator==(const CVector3D& v) const { return x == v.x && y == v.y && z == v.z; }

	constexpr float Dot(const CVector3D& v) const { return x * v.x + y * v.y + z * v.z; }
	// Right-handed cross product; tracing (1,0,0) with (0,1,0) gives 0*0-0*1 = 0, 0*0-1*0 = 0 and
	// 1*1-0*0 = 1, so (0,0,1).
	constexpr CVector3D Cross(const CVector3D& v) const
	{
		return CVector3D(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
	}
	constexpr float LengthSquared() const { return Dot(*this); }
	float Length() const { return std::sqrt(LengthSquared()); }

	float x = 0.0f;
	float y = 0.0f;
	float z = 0.0f;
};

// Sixteen floats row by row: element [row][column] is at index row * 4 + column.
// A default-constructed matrix is all zeros; Identity() gives the identity.
class CMatrix4x4
{
public:
	constexpr CMatrix4x4() = default;

	// Starts from the all-zero default and sets only the four diagonal entries, which keeps it
	// usable in constant expressions.
	static constexpr CMatrix4x4 Identity()
	{
		CMatrix4x4 mat;
		for (int i = 0; i < 4; ++i)
			mat.m[i][i] = 1.0f;
		return mat;
	}
	void SetIdentity() { *this = Identity(); }

	// The sixteen floats are contiguous in row order, so index 6 is m[1][2].
	float* GetData() { return &m[0][0]; }
	const float* GetData() const { return &m[0][0]; }

	constexpr bool operator==(const CMatrix4x4& other) const
	{
		// Walks the flat index; i / 4 gives the row and i % 4 the column, so i = 7 checks m[1][3].
		for (int i = 0; i < 16; ++i)
		{
			if (m[i / 4][i % 4] != other.m[i / 4][i % 4])
				return false;
		}
		return true;
	}

	float m[4][4] = {};
};

// Fixes the layouts at two, three and sixteen packed floats, so added members or padding fail the
// build.
static_assert(sizeof(CVector2D) == 8);
static_assert(sizeof(CVector3D) == 12);
static_assert(sizeof(CMatrix4x4) == 64);

} // namespace Vantor3D
