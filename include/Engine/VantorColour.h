// The engine's named colours: 32-bit ARGB words, alpha in the top byte.
#pragma once

#include <cstdint>

namespace Vantor3D
{

struct CARGB
{
	static constexpr uint32_t Transparent = 0x00000000;
	static constexpr uint32_t White = 0xFFFFFFFF;
	static constexpr uint32_t Black = 0xFF000000;
	static constexpr uint32_t Red = 0xFFFF0000;
	static constexpr uint32_t Lime = 0xFF00FF00;
	static constexpr uint32_t Blue = 0xFF0000FF;
	static constexpr uint32_t Yellow = 0xFFFFFF00;
	static constexpr uint32_t Aqua = 0xFF00FFFF;
	static constexpr uint32_t Fuchsia = 0xFFFF00FF;
	static constexpr uint32_t SkyBlue = 0xFF66CCFF;
	static constexpr uint32_t Silver = 0xFFC3C3C3;
	static constexpr uint32_t Green = 0xFF007F00;
	static constexpr uint32_t Orange = 0xFFFF7F00;
};

} // namespace Vantor3D
