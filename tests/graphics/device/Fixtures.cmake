# Bitmap resources of the bitmap-resource tests.
vornel_test_resources(${exe} "${dir}/VnTestBitmaps.rc")
