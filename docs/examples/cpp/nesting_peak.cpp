// chi0((pi, pi), 0) of the half-filled band at three temperatures.
#include <bubble/bubble.h>
#include <cstdio>

int main()
{
    for (double temperature : {1.0, 0.1, 0.01}) {
        bubble::Request request;
        request.temperature = temperature;
        request.frequencies = 1;
        const bubble::Result result = bubble::compute(request);
        const double chi = result.find(bubble::Route::dlr)->values.front().real();  // [point 0][m = 0]
        std::printf("T = %g: chi0(pi, pi; 0) = %.15g\n", temperature, chi);
    }
}
