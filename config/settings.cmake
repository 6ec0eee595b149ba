# Compile-time settings. Each is a cache variable so that a publisher can set their own values
# (for instance their own release-signing public key) with -D at configure time.

set(MIVON_PRODUCT_NAME "Mivon" CACHE STRING "Product name")
set(MIVON_VERSION "0.1.22" CACHE STRING "Version text (a semantic version)")
set(MIVON_APP_IDENTIFIER "app.mivon.desktop" CACHE STRING
    "Reverse-domain application identifier; names the data folder and the single-instance endpoint")
set(MIVON_HOSTED_APP_ADDRESS "https://app.mivon.example" CACHE STRING
    "https address of the hosted service's web application")
set(MIVON_EXAMPLE_HOST "docs.example.com" CACHE STRING "Host shown in address examples")
set(MIVON_MESH_VPN_DNS_SUFFIX ".ts.net" CACHE STRING "DNS suffix of mesh-VPN host names")
set(MIVON_ABOUT_WEBSITE "https://mivon.example" CACHE STRING "Website shown in the About information")
set(MIVON_ABOUT_WEBSITE_LABEL "mivon.example" CACHE STRING "Label of the About website")
# Standard base64 of a minisign public-key file (comment line and key line). The matching secret
# key belongs to whoever publishes releases and is never part of this repository.
set(MIVON_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkIyQjU1N0ZCRkM5QUY2OQpSV1JwcjhtL2YxVXIrL0dzVVlDdU1STXE5UGtYTExhYVI1SHdTYU9TcS9Vb0h5MDBIejJtbnBZdAo=" CACHE STRING
    "Release-signing public key: base64 of a minisign .pub file")
