/* printf and strtod of floating-point values, with only correctly rounded
 * arithmetic so that every C library must agree on the digits. */
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  /* Includes rounding and range edges: 9007199254740993 is 2^53 + 1, which a double can't hold, so
     it becomes 9007199254740992. 5e-324 is the smallest subnormal. */
  const double values[] = {0.0, -0.0, 1.0, -1.5, 0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 1e300, 123456789.125,
                           3.14159265358979323846, DBL_MAX, DBL_MIN, 5e-324, 0.5, 1e21, 1e22, 9007199254740993.0};
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    double v = values[i];
    printf("%f|%.3f|%e|%.10e|%g|%.17g|%10.4f|%-12.2e|\n", v, v, v, v, v, v, v, v);
  }
  float f = 16777217.0f;
  printf("float %f %.9g %g\n", f, (double)(1.0f / 3.0f), (double)FLT_MAX);
  printf("inf %f %e %g nan %f\n", INFINITY, -INFINITY, HUGE_VAL, NAN);
  double acc = 0;
  /* The cast comes before the multiplication because i * i would overflow int, reaching 10^10. The
     sum nears pi^2/6, so the last square root nears pi. */
  for (int i = 1; i <= 100000; ++i) acc += 1.0 / ((double)i * i);
  printf("basel %.15f sqrt %.17g %.17g\n", acc, sqrt(2.0), sqrt(acc * 6.0));
  /* 0.1e400 overflows to infinity, and -0x1.8p3 is -12. */
  const char* texts[] = {"3.25", "1e-5", "-0x1.8p3", "2.2250738585072011e-308", "0.1e400", "123.456e-2", "nan", "-inf"};
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) printf("strtod %s -> %.17g\n", texts[i], strtod(texts[i], NULL));
  /* fma() rounds once, so it gives about 5.55e-17 where a separately rounded product would give 0. */
  printf("fma %.17g floor %g ceil %g fmod %g trunc %g round %g\n", fma(0.1, 10.0, -1.0), floor(-2.5), ceil(-2.5),
         fmod(10.5, 3.0), trunc(-7.9), round(2.5));
  return 0;
}
