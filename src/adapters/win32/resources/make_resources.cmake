# Build step (cmake -P): the icon images of sonaquill.exe from the page's logo, and the resource
# script that holds them with the version block and the manifest.
#
#   -DCONVERT=<ImageMagick convert> -DLOGO=<square PNG> -DOUT_DIR=<folder> -DTEMPLATE=<rc.in>
#   -DMANIFEST=<file> -DVERSION=<x.y.z> -DRC=<resource script to write>

set(sizes 16 24 32 48 64 256)
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 VERSION_MAJOR)
list(GET parts 1 VERSION_MINOR)
list(GET parts 2 VERSION_PATCH)

set(ICON_IMAGES "")
set(ICON_GROUP "  0, 1, 6")  # reserved, type 1 (icon), count
set(id 1)
foreach(size ${sizes})
  set(image ${OUT_DIR}/icon-${size}.png)
  # PNG32: 8-bit RGBA samples whatever the logo's own form; no time stamps, so that equal logos
  # give equal executables.
  execute_process(
    COMMAND ${CONVERT} ${LOGO} -background none -resize ${size}x${size} -gravity center -extent ${size}x${size}
            -strip -define png:exclude-chunks=date,time PNG32:${image}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not make the ${size} pixel icon from ${LOGO}")
  endif()
  file(SIZE ${image} bytes)
  # A width and height of 256 are written as 0; both bytes share one WORD.
  math(EXPR side "${size} % 256")
  math(EXPR width_and_height "${side} + ${side} * 256")
  string(APPEND ICON_IMAGES "${id} 3 \"${image}\"\n")
  # width | height, colour count | reserved, planes, bits a pixel, image bytes, image id
  string(APPEND ICON_GROUP ",\n  ${width_and_height}, 0, 1, 32, ${bytes}L, ${id}")
  math(EXPR id "${id} + 1")
endforeach()

configure_file(${TEMPLATE} ${RC} @ONLY)
