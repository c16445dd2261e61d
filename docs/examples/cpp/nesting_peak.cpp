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
        std::printf("T = %g: chi0(pi, pi; 0) = %.15g\n", temperature, result.routes.front().values.front().real());
    }
}
