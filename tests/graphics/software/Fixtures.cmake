# The draw calls on the software path are checked against the software
# renderer's slow reference models.
target_sources(${exe} PRIVATE
  ${dir}/../../softrender/VnTestBlitReference.cpp
  ${dir}/../../softrender/VnTestScaledReference.cpp
  ${dir}/../../softrender/VnTestTriangleReference.cpp)
