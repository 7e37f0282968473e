// The yardstick for memory: a program that does nothing, built like kolbrix.
int main()
{
    return 0;
}
