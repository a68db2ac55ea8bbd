// raster2contour: an image into a CAM contour, as a CAM host makes one.
#include "Raster2Contour.h"

#include <iostream>

int main(int argc, char** argv)
{
    try
    {
        return RunRaster2Contour(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    }
    catch (const std::exception& e)
    {
        std::cerr << "raster2contour: " << e.what() << "\n";
        return 2;
    }
}
