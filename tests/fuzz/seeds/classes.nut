class Base { x = 1; constructor(v) { x = v; } function get() { return x; } function _tostring() { return "B" + x; } }
class Derived extends Base { y = [1, 2]; constructor() { base.constructor(5); } function get() { return base.get() * 2; } }
local d = Derived();
print(d.get() + " " + d + " " + (d instanceof Base) + "\n");
local t = { a = 1, b = "two", [3] = 3.5 };
t.c <- function() { return this.a; };
foreach (k, v in t) print(k + "=" + v + "\n");
delete t.a;
try { t.a; } catch (e) { print(e + "\n"); }
